#pragma once

#include <QString>

#include <sys/types.h>

// Writes an output file the all-or-nothing way: the data go to a hidden
// temporary file in the target's folder, which commit() renames over the
// target. Until then an existing target is untouched; destroying an
// uncommitted writer removes the temporary file.
//
// What the target path names decides how it is written:
// - nothing yet, or a regular file the user may write: replaced as above. A
//   symbolic link is followed: the file it leads to is replaced, the link kept.
// - a named pipe or a character device (a null device, a terminal): written in
//   place, as a program writing to it expects; there is nothing to replace.
// - a read-only file, a folder, a block device, a socket: refused.
//
// Temporary files are named ".NAME.PID.XXXXXXXX.part" after the target, the
// writer's process id and a random number. One left behind by a process that
// has ended (killed outright) is removed when the next output goes to its folder.
//
// Not a QObject: a worker thread may own it.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();

    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Why `target` cannot take an output file, or empty when it can be tried:
    // a clause such as "it is read-only" or "the folder "x" does not exist".
    // Looks only; open() looks again.
    static QString targetProblem(const QString &target);

    // Prepares writing `target`. On failure answers false with why in
    // `reason` (a clause as targetProblem() gives).
    bool open(const QString &target, QString *reason);
    bool write(const void *data, qint64 size, QString *reason);
    // Overwrites bytes already written, at `offset` from the start. Only where
    // canRewrite(): not into a pipe.
    bool writeAt(qint64 offset, const void *data, qint64 size, QString *reason);
    // Whether bytes already written can be overwritten (the output is seekable).
    bool canRewrite() const;
    // Closes the output; a temporary file is renamed over the target.
    bool commit(QString *reason);
    // Removes the temporary file; the target stays as it was. (What went into a
    // pipe or a device cannot be taken back: it is closed.)
    void discard();

    // The temporary file while one is open; empty otherwise, also while
    // writing in place.
    QString temporaryPath() const { return m_tempPath; }
    // The open output's descriptor, for writers that format the data
    // themselves; -1 when none is open. It stays owned by this object.
    int descriptor() const { return m_fd; }

    // The temporary file name for a target named `fileName`, written by process `pid`.
    static QString temporaryName(const QString &fileName, pid_t pid, quint32 random);
    // Removes from `folder` the temporary files of this naming, owned by this
    // user, whose writing process no longer exists. Nothing else is touched.
    static void removeLeftovers(const QString &folder);

private:
    int m_fd = -1;
    QString m_target;   // what is renamed over: the file a link leads to
    QString m_tempPath;
};
