#include "app/lazyparts.h"

#include "components/audioparts.h"
#include "components/componenterror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <type_traits>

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

// The real part, made at the first call; its signals become the stand-in's,
// joined by name.
template <typename Part>
Part &made(std::unique_ptr<Part> &part, Part *(*const AudioParts::*create)(), QObject *standIn,
           std::initializer_list<const char *> signalNames)
{
    if (!part) {
        part.reset((parts().*create)());
        if constexpr (std::is_base_of_v<QObject, Part>) {
            for (const char *signal : signalNames)
                QObject::connect(part.get(), signal, standIn, signal);
        }
    }
    return *part;
}

} // namespace

namespace AudioModule {

QString path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" VANTOR_AUDIO_MODULE_DIR "/vantor_audio.so"));
}

bool isLoaded()
{
    return loadedParts != nullptr;
}

} // namespace AudioModule

LazyPlayerEngine::~LazyPlayerEngine() = default;

PlayerEngine &LazyPlayerEngine::real()
{
    return made(m_real, &AudioParts::createPlayerEngine, this,
                {SIGNAL(PositionChanged(qint32)), SIGNAL(ErrorOccurred(QString))});
}

LazyEncoder::~LazyEncoder() = default;

Encoder &LazyEncoder::real()
{
    return made(m_real, &AudioParts::createEncoder, this, {SIGNAL(EncodeProgress(qint32)), SIGNAL(ErrorOccurred(QString))});
}

LazyTagReader::~LazyTagReader() = default;

TagReader &LazyTagReader::real() const
{
    return made(m_real, &AudioParts::createTagReader, nullptr, {});
}
