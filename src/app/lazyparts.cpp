#include "app/lazyparts.h"

#include "components/audioparts.h"
#include "components/componenterror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

const AudioParts *loadedParts = nullptr;

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#else
constexpr int kMachine = EM_NONE; // not checked
#endif

#if __SIZEOF_POINTER__ == 8
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
using SectionHeader = Elf64_Shdr;
constexpr unsigned char kClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
using SectionHeader = Elf32_Shdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif
constexpr unsigned char kData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

bool readAt(int fd, void *out, size_t size, off_t offset)
{
    auto *bytes = static_cast<char *>(out);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
        offset += got;
    }
    return true;
}

QString cutShort(qint64 size, quint64 needed)
{
    return QStringLiteral("it is cut short (%1 bytes, where its own headers describe at least %2)").arg(size).arg(needed);
}

// What is wrong with the ELF object of `size` bytes open as `fd`: not one, not
// for this machine, or shorter than the parts its headers describe (the
// segments that are mapped, the section table). Empty when it is whole.
QString elfProblem(int fd, qint64 size)
{
    ElfHeader header {};
    if (size < qint64(sizeof header) || !readAt(fd, &header, sizeof header, 0)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return QStringLiteral("it is not a shared library");
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData
        || (kMachine != EM_NONE && header.e_machine != kMachine) || header.e_type != ET_DYN)
        return QStringLiteral("it is a library for another kind of machine");
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0)
        return QStringLiteral("it is damaged (its program headers cannot be read)");
    const quint64 programEnd = quint64(header.e_phoff) + quint64(header.e_phnum) * sizeof(ProgramHeader);
    if (programEnd > quint64(size))
        return cutShort(size, programEnd);
    quint64 needed = programEnd;
    std::vector<ProgramHeader> segments(header.e_phnum);
    if (!readAt(fd, segments.data(), segments.size() * sizeof(ProgramHeader), off_t(header.e_phoff)))
        return QStringLiteral("it is damaged (its program headers cannot be read)");
    for (const ProgramHeader &segment : segments) {
        if (segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC)
            needed = std::max<quint64>(needed, quint64(segment.p_offset) + quint64(segment.p_filesz));
    }
    if (header.e_shnum > 0 && header.e_shentsize == sizeof(SectionHeader))
        needed = std::max<quint64>(needed, quint64(header.e_shoff) + quint64(header.e_shnum) * sizeof(SectionHeader));
    if (needed > quint64(size))
        return cutShort(size, needed);
    return {};
}

QString moduleFailure(const QString &file, const QString &problem)
{
    return QStringLiteral("The program's audio module \"%1\" cannot be used: %2. Reinstall the program.")
        .arg(QDir::toNativeSeparators(file), problem);
}

// Loads the module once; it stays loaded until the program ends, since the
// parts it made may live until then. Throws ComponentError when it cannot be
// loaded; the next call tries again.
const AudioParts &parts()
{
    if (loadedParts)
        return *loadedParts;
    const QString file = AudioModule::path();
    // A file that is not a whole library of this machine is never mapped: a
    // page past the end of a cut-short file faults (SIGBUS) when touched.
    if (const QString problem = AudioModule::fileProblem(file); !problem.isEmpty())
        throw ComponentError(moduleFailure(file, problem));
    void *handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw ComponentError(moduleFailure(file, QString::fromLocal8Bit(::dlerror())));
    const auto *build = static_cast<const char *>(::dlsym(handle, VANTOR_AUDIO_BUILD_SYMBOL));
    if (!build || std::strcmp(build, VANTOR_AUDIO_BUILD) != 0) {
        const QString found = build ? QString::fromUtf8(build) : QStringLiteral("none");
        ::dlclose(handle);
        throw ComponentError(moduleFailure(
            file, QStringLiteral("it is from another build (build %1; this program needs %2)").arg(found, VANTOR_AUDIO_BUILD)));
    }
    auto entry = reinterpret_cast<AudioPartsEntry>(::dlsym(handle, VANTOR_AUDIO_PARTS_ENTRY));
    const AudioParts *table = entry ? entry() : nullptr;
    if (!table || !table->createPlayerEngine || !table->createEncoder || !table->createTagReader) {
        ::dlclose(handle);
        throw ComponentError(moduleFailure(file, QStringLiteral("it does not hold the audio parts")));
    }
    loadedParts = table;
    return *loadedParts;
}

// The real part, made now if the module can be loaded; its signals become the
// stand-in's, joined by name. Null, with the reason in `failure` (and on
// stderr when `tell`), when the module cannot be loaded.
template <typename Part>
Part *made(std::unique_ptr<Part> &part, Part *(*const AudioParts::*create)(), QObject *standIn,
           std::initializer_list<const char *> signalNames, QString *failure, bool tell = true)
{
    if (part)
        return part.get();
    try {
        part.reset((parts().*create)());
    } catch (const ComponentError &error) {
        *failure = error.message();
        if (tell) {
            std::fprintf(stderr, "%s\n", error.what());
            std::fflush(stderr);
        }
        return nullptr;
    }
    failure->clear();
    if constexpr (std::is_base_of_v<QObject, Part>) {
        for (const char *signal : signalNames)
            QObject::connect(part.get(), signal, standIn, signal);
    }
    return part.get();
}

// The status the real parts answer with when there is nothing to act on.
constexpr qint16 kNothingOpen = -1;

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

QString fileProblem(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? QStringLiteral("it is missing")
                               : QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    QString problem;
    if (::fstat(fd, &info) != 0)
        problem = QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("it is not a file");
    else
        problem = elfProblem(fd, qint64(info.st_size));
    ::close(fd);
    return problem;
}

} // namespace AudioModule

LazyPlayerEngine::~LazyPlayerEngine() = default;

PlayerEngine *LazyPlayerEngine::real()
{
    PlayerEngine *engine = made(m_real, &AudioParts::createPlayerEngine, this,
                                {SIGNAL(PositionChanged(qint32)), SIGNAL(ErrorOccurred(QString))}, &m_failure);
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
    Encoder *encoder = made(m_real, &AudioParts::createEncoder, this,
                            {SIGNAL(EncodeProgress(qint32)), SIGNAL(ErrorOccurred(QString))}, &m_failure);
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
    if (!m_real && made(m_real, &AudioParts::createTagReader, nullptr, {}, &failure, false))
        m_real->setTagFileName(m_path);
    if (m_real)
        m_real->ReadTag();
}
