#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// Which file a path or a descriptor stands for: its device and inode. The
// names of one file (a symbolic link, a hard link, /dev/stdout sent to it)
// share one identity, so every check that an output would overwrite an input
// compares identities, never names.
namespace FileIdentity {

struct Id {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Id &, const Id &) = default;
};

// The file `path` names, links followed; nothing when there is none (yet).
std::optional<Id> ofPath(const QString &path);
// The file open at descriptor `fd`; nothing when it is not open.
std::optional<Id> ofDescriptor(int fd);

// The descriptor of this process that `path` names (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N with this process's PID, also
// behind symbolic links), or -1 for any other path. Opening such a path opens
// its file anew, at the start and without the descriptor's O_APPEND: a writer
// writes through the descriptor instead, where the shell opened it.
int openDescriptor(const QString &path);

} // namespace FileIdentity
