/*
 * Wraps dlopen, dlsym and dlclose around one owned handle, and checks a library file before the
 * loader maps it. open() closes any earlier handle, runs fileProblem() for names with a slash,
 * then calls dlopen; symbol() reaches dlsym through rawSymbol(). Each failure leaves its clause in
 * m_error for errorString(). fileProblem() opens the file, requires a regular file and hands it to
 * elfProblem(), which reads the ELF and program headers with pread and compares the size they
 * describe with the file's size. Moves hand the handle over, so the moved-from object closes
 * nothing.
 */
#include "fileio/runtimelibrary.h"

#include "fileio/filetext.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#else
// With no known machine, elfProblem() skips only the e_machine test; class, byte order and type
// are still checked.
constexpr int kMachine = EM_NONE; // not checked
#endif

#if __SIZEOF_POINTER__ == 8
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
using SectionHeader = Elf64_Shdr;
// The header layouts and class follow the pointer width, so a 64-bit build accepts only 64-bit
// libraries and a 32-bit build only 32-bit ones.
constexpr unsigned char kClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
using SectionHeader = Elf32_Shdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif
constexpr unsigned char kData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Reads exactly `size` bytes at `offset` without moving the file position; an interrupted read is
// retried, while an error or an early end of file (pread answering 0) gives false.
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
    return QStringLiteral("it is cut short (%1 bytes, where its own headers describe at least %2)")
        .arg(size)
        .arg(needed);
}

// What is wrong with the ELF object of `size` bytes open as `fd`: not one, not
// for this machine, or shorter than the parts its headers describe (the
// segments that are mapped, the section table). Empty when it is whole.
QString elfProblem(int fd, qint64 size)
{
    ElfHeader header{};
    if (size < qint64(sizeof header) || !readAt(fd, &header, sizeof header, 0)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return QStringLiteral("it is not a shared library");
    // Only ET_DYN objects of this build's class, byte order and machine pass; an ET_EXEC object
    // fails here too.
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData
        || (kMachine != EM_NONE && header.e_machine != kMachine) || header.e_type != ET_DYN)
        return QStringLiteral("it is a library for another kind of machine");
    // The table is read straight into ProgramHeader structs, so the entry size on file must equal
    // the struct's.
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0)
        return QStringLiteral("it is damaged (its program headers cannot be read)");
    // Widened to 64 bits before adding: with e_phoff 64 and 7 entries of 56 bytes (Elf64_Phdr) the
    // table ends at 64 + 392 = 456, so a 400-byte file is cut short.
    const quint64 programEnd = quint64(header.e_phoff) + quint64(header.e_phnum) * sizeof(ProgramHeader);
    if (programEnd > quint64(size))
        return cutShort(size, programEnd);
    quint64 needed = programEnd;
    std::vector<ProgramHeader> segments(header.e_phnum);
    if (!readAt(fd, segments.data(), segments.size() * sizeof(ProgramHeader), off_t(header.e_phoff)))
        return QStringLiteral("it is damaged (its program headers cannot be read)");
    // Only loaded and dynamic segments raise `needed`, to the end of their bytes in the file
    // (p_offset + p_filesz).
    for (const ProgramHeader &segment : segments) {
        if (segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC)
            needed = std::max<quint64>(needed, quint64(segment.p_offset) + quint64(segment.p_filesz));
    }
    // With e_shoff 4096 and 20 entries of 64 bytes the section table needs 4096 + 1280 = 5376
    // bytes; a table of another entry size is not counted.
    if (header.e_shnum > 0 && header.e_shentsize == sizeof(SectionHeader))
        needed = std::max<quint64>(needed, quint64(header.e_shoff) + quint64(header.e_shnum) * sizeof(SectionHeader));
    if (needed > quint64(size))
        return cutShort(size, needed);
    return {};
}

} // namespace

// The handle is taken and `other` left null, so its destructor closes nothing.
RuntimeLibrary::RuntimeLibrary(RuntimeLibrary &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_error(std::move(other.m_error))
{
}

// The self test keeps close() from unloading the very handle that is about to be taken.
RuntimeLibrary &RuntimeLibrary::operator=(RuntimeLibrary &&other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

RuntimeLibrary::~RuntimeLibrary()
{
    close();
}

// Nulling the handle after dlclose makes a second close(), or the destructor after it, do nothing.
void RuntimeLibrary::close()
{
    if (m_handle)
        ::dlclose(m_handle);
    m_handle = nullptr;
}

// Closing and clearing first means a failed open leaves nothing open and errorString() holds only
// this call's reason.
bool RuntimeLibrary::open(const QString &name, int flags)
{
    close();
    m_error.clear();
    if (name.contains(QLatin1Char('/'))) {
        m_error = fileProblem(name);
        if (!m_error.isEmpty())
            return false;
    }
    ::dlerror(); // what an earlier call left
    m_handle = ::dlopen(QFile::encodeName(name).constData(), flags);
    if (!m_handle) {
        // dlerror was cleared just before dlopen, so this text belongs to this call; without any,
        // a fixed clause stands in.
        const char *reason = ::dlerror();
        m_error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("it cannot be loaded");
        return false;
    }
    return true;
}

// A null address need not come with a dlerror text (a symbol may hold null), hence the fixed "is
// null" clause then.
void *RuntimeLibrary::rawSymbol(const char *name)
{
    if (!m_handle) {
        m_error = QStringLiteral("no library is open");
        return nullptr;
    }
    ::dlerror();
    void *address = ::dlsym(m_handle, name);
    if (!address) {
        const char *reason = ::dlerror();
        m_error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("%1 is null").arg(QString::fromLatin1(name));
    }
    return address;
}

// Type and size come from the descriptor that was opened, so they describe the very file checked;
// ENOENT reads as missing, any other open error as unreadable.
QString RuntimeLibrary::fileProblem(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? QStringLiteral("it is missing") : FileText::cannotRead(errno);
    struct stat info {};
    QString problem;
    if (::fstat(fd, &info) != 0)
        problem = FileText::cannotRead(errno);
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("it is not a file");
    else
        problem = elfProblem(fd, qint64(info.st_size));
    ::close(fd);
    return problem;
}
