#include "app/lazyparts.h"

#include "components/audioparts.h"
#include "components/componenterror.h"
#include "fileio/runtimelibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

const AudioParts *loadedParts = nullptr;

QString moduleFailure(const QString &file, const QString &problem)
{
    return QStringLiteral("The program's audio module \"%1\" cannot be used: %2. Reinstall the program.")
        .arg(QDir::toNativeSeparators(file), problem);
}

QString otherBuild(const QString &found)
{
    return QStringLiteral("it is from another build (build %1; this program needs %2)")
        .arg(found, QStringLiteral(VANTOR_AUDIO_BUILD));
}

// Loads the module once; it stays loaded until the program ends, since the
// parts it made may live until then. Throws ComponentError when it cannot be
// loaded; the next call tries again. The entry's table is read member by
// member, each only once the ones before it are the expected ones.
const AudioParts &parts()
{
    if (loadedParts)
        return *loadedParts;
    const QString file = AudioModule::path();
    RuntimeLibrary module;
    if (!module.open(file))
        throw ComponentError(moduleFailure(file, module.errorString()));
    AudioPartsEntry *entry = module.symbol<AudioPartsEntry>(VANTOR_AUDIO_PARTS_ENTRY);
    const AudioParts *table = entry ? entry() : nullptr;
    if (!table)
        throw ComponentError(moduleFailure(file, QStringLiteral("it does not hold the audio parts")));
    if (table->magic != kAudioPartsMagic)
        throw ComponentError(moduleFailure(
            file, QStringLiteral("it is not this program's audio module (its entry bears another mark)")));
    if (table->abiVersion != kAudioPartsAbiVersion)
        throw ComponentError(
            moduleFailure(file,
                          QStringLiteral("it is from another build (entry version %1; this program needs %2)")
                              .arg(table->abiVersion)
                              .arg(kAudioPartsAbiVersion)));
    if (!table->build || std::strcmp(table->build, VANTOR_AUDIO_BUILD) != 0)
        throw ComponentError(
            moduleFailure(file, otherBuild(table->build ? QString::fromUtf8(table->build) : QStringLiteral("none"))));
    if (!table->createPlayerEngine || !table->createEncoder || !table->createTagReader)
        throw ComponentError(moduleFailure(file, QStringLiteral("it does not hold the audio parts")));
    module.keepLoaded();
    loadedParts = table;
    return *loadedParts;
}

// The real part, made now if the module can be loaded, with its signals
// joined to the stand-in's by `connectSignals`. Null, with the reason in
// `failure` (and on stderr when `tell`), when the module cannot be loaded.
template <typename Part, typename Connect>
Part *made(std::unique_ptr<Part> &part, Part *(*const AudioParts::*create)() noexcept, Connect connectSignals,
           QString *failure, bool tell = true)
{
    if (part)
        return part.get();
    try {
        const AudioParts &table = parts();
        part.reset((table.*create)());
        if (!part)
            throw ComponentError(
                moduleFailure(AudioModule::path(), QStringLiteral("it could not make its part (out of memory)")));
    } catch (const ComponentError &error) {
        *failure = error.message();
        if (tell) {
            std::fprintf(stderr, "%s\n", error.what());
            std::fflush(stderr);
        }
        return nullptr;
    }
    failure->clear();
    connectSignals(part.get());
    return part.get();
}

// The status the real parts answer with when there is nothing to act on.
constexpr qint16 kNothingOpen = -1;

} // namespace

namespace AudioModule {

QString path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/" VANTOR_AUDIO_MODULE_DIR "/vantor_audio.so"));
}

bool isLoaded()
{
    return loadedParts != nullptr;
}

} // namespace AudioModule

LazyPlayerEngine::~LazyPlayerEngine() = default;

PlayerEngine *LazyPlayerEngine::real()
{
    PlayerEngine *engine = made(
        m_real, &AudioParts::createPlayerEngine,
        [this](PlayerEngine *real) {
            connect(real, &PlayerEngine::PositionChanged, this, &PlayerEngine::PositionChanged);
            connect(real, &PlayerEngine::ErrorOccurred, this, &PlayerEngine::ErrorOccurred);
        },
        &m_failure);
    if (engine && m_volume) {
        engine->SetVolume(m_volume->first, m_volume->second);
        m_volume.reset();
    }
    return engine;
}

qint16 LazyPlayerEngine::OpenFile(const QString &input, const QString &output)
{
    PlayerEngine *engine = real();
    return engine ? engine->OpenFile(input, output) : kNothingOpen;
}

qint16 LazyPlayerEngine::Play()
{
    if (m_real)
        return m_real->Play();
    if (m_failure.isEmpty() && real())
        return m_real->Play();
    // As after a failed OpenFile: the reason arrives as an event.
    QTimer::singleShot(0, this, [this, message = m_failure] { emit ErrorOccurred(message); });
    return kNothingOpen;
}

qint16 LazyPlayerEngine::Pause()
{
    if (!m_real)
        throw ComponentError(QStringLiteral("No track is open."));
    return m_real->Pause();
}

qint16 LazyPlayerEngine::Seek(qint32 frame)
{
    if (!m_real)
        throw ComponentError(QStringLiteral("No track is open."));
    return m_real->Seek(frame);
}

qint16 LazyPlayerEngine::Stop()
{
    return m_real ? m_real->Stop() : kNothingOpen;
}

qint16 LazyPlayerEngine::SetVolume(qint16 left, qint16 right)
{
    if (m_real)
        return m_real->SetVolume(left, right);
    m_volume = std::make_pair(left, right); // for the engine once it is made
    return 0;
}

LazyEncoder::~LazyEncoder() = default;

Encoder *LazyEncoder::real()
{
    Encoder *encoder = made(
        m_real, &AudioParts::createEncoder,
        [this](Encoder *real) {
            connect(real, &Encoder::EncodeProgress, this, &Encoder::EncodeProgress);
            connect(real, &Encoder::ErrorOccurred, this, &Encoder::ErrorOccurred);
        },
        &m_failure);
    if (encoder && m_sampleRate)
        encoder->setSampleRate(*m_sampleRate);
    if (encoder && m_bitRate)
        encoder->setBitRate(*m_bitRate);
    if (encoder) {
        m_sampleRate.reset();
        m_bitRate.reset();
    }
    return encoder;
}

qint32 LazyEncoder::Open(const QString &wav, const QString &mp3)
{
    Encoder *encoder = real();
    return encoder ? encoder->Open(wav, mp3) : kNothingOpen;
}

void LazyEncoder::Encode()
{
    if (!m_real && !m_failure.isEmpty())
        throw ComponentError(m_failure);
    if (Encoder *encoder = real())
        return encoder->Encode();
    throw ComponentError(m_failure);
}

void LazyEncoder::setSampleRate(qint32 hertz)
{
    if (m_real)
        m_real->setSampleRate(hertz);
    else
        m_sampleRate = hertz;
}

void LazyEncoder::setBitRate(qint32 bitsPerSecond)
{
    if (m_real)
        m_real->setBitRate(bitsPerSecond);
    else
        m_bitRate = bitsPerSecond;
}

LazyTagReader::~LazyTagReader() = default;

void LazyTagReader::setTagFileName(const QString &path)
{
    m_path = path;
    if (m_real)
        m_real->setTagFileName(path);
}

void LazyTagReader::ReadTag()
{
    // A tag is read after the engine has opened the file, and has said
    // already why the module cannot be loaded.
    QString failure;
    if (!m_real
        && made(
            m_real, &AudioParts::createTagReader, [](TagReader *) {}, &failure, false))
        m_real->setTagFileName(m_path);
    if (m_real)
        m_real->ReadTag();
}
