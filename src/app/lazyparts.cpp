#include "app/lazyparts.h"

#include "components/audioparts.h"
#include "components/componenterror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

namespace {

const AudioParts *loadedParts = nullptr;

// Loads the module once; it stays loaded until the program ends, since the
// parts it made may live until then.
const AudioParts &parts()
{
    if (loadedParts)
        return *loadedParts;
    const QString file = AudioModule::path();
    void *handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw ComponentError(QStringLiteral("The program's audio parts cannot be loaded: %1")
                                 .arg(QString::fromLocal8Bit(::dlerror())));
    auto entry = reinterpret_cast<AudioPartsEntry>(::dlsym(handle, VANTOR_AUDIO_PARTS_ENTRY));
    if (!entry)
        throw ComponentError(QStringLiteral("The program's audio parts cannot be loaded: %1 is not the right library.").arg(file));
    loadedParts = entry();
    return *loadedParts;
}

// Hands the real part's signal on as the stand-in's own.
void forward(QObject *real, QObject *standIn, const char *signal)
{
    QObject::connect(real, signal, standIn, signal);
}

} // namespace

namespace AudioModule {

QString path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/mp3vantor32/vantor_audio.so"));
}

bool isLoaded()
{
    return loadedParts != nullptr;
}

} // namespace AudioModule

LazyPlayerEngine::~LazyPlayerEngine() = default;

PlayerEngine &LazyPlayerEngine::real()
{
    if (!m_real) {
        m_real.reset(parts().createPlayerEngine());
        forward(m_real.get(), this, SIGNAL(PositionChanged(qint32)));
        forward(m_real.get(), this, SIGNAL(ErrorOccurred(QString)));
    }
    return *m_real;
}

qint16 LazyPlayerEngine::OpenFile(const QString &inputPath, const QString &outputPath)
{
    return real().OpenFile(inputPath, outputPath);
}

qint16 LazyPlayerEngine::Play()
{
    return real().Play();
}

qint16 LazyPlayerEngine::Pause()
{
    return real().Pause();
}

qint16 LazyPlayerEngine::Seek(qint32 frame)
{
    return real().Seek(frame);
}

qint16 LazyPlayerEngine::Stop()
{
    return real().Stop();
}

qint16 LazyPlayerEngine::SetVolume(qint16 left, qint16 right)
{
    return real().SetVolume(left, right);
}

qint32 LazyPlayerEngine::SampleFrequency()
{
    return real().SampleFrequency();
}

qint32 LazyPlayerEngine::Bitrate()
{
    return real().Bitrate();
}

qint32 LazyPlayerEngine::FrameCount()
{
    return real().FrameCount();
}

LazyEncoder::~LazyEncoder() = default;

Encoder &LazyEncoder::real()
{
    if (!m_real) {
        m_real.reset(parts().createEncoder());
        forward(m_real.get(), this, SIGNAL(EncodeProgress(qint32)));
        forward(m_real.get(), this, SIGNAL(ErrorOccurred(QString)));
    }
    return *m_real;
}

qint32 LazyEncoder::Open(const QString &wavPath, const QString &mp3Path)
{
    return real().Open(wavPath, mp3Path);
}

void LazyEncoder::Encode()
{
    real().Encode();
}

qint32 LazyEncoder::GetFrameCount()
{
    return real().GetFrameCount();
}

void LazyEncoder::setSampleRate(qint32 hertz)
{
    real().setSampleRate(hertz);
}

void LazyEncoder::setBitRate(qint32 bitsPerSecond)
{
    real().setBitRate(bitsPerSecond);
}

LazyTagReader::~LazyTagReader() = default;

TagReader &LazyTagReader::real() const
{
    if (!m_real)
        m_real.reset(parts().createTagReader());
    return *m_real;
}

void LazyTagReader::setTagFileName(const QString &path)
{
    real().setTagFileName(path);
}

void LazyTagReader::ReadTag()
{
    real().ReadTag();
}

QString LazyTagReader::TagTextA() const
{
    return real().TagTextA();
}

QString LazyTagReader::TagTextB() const
{
    return real().TagTextB();
}
