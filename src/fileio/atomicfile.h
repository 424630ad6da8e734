#pragma once

#include <QString>

#include <functional>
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
// A writer may also be handed a stream (openStream()): a function the bytes go
// to as they are made, such as a pipe the caller already holds open. It is
// written like a pipe: in order, never gone back over.
//
// Temporary files are named ".NAME.PID.XXXXXXXX.part" after the target (NAME
// cut short, so that a target name of any length fits), the writer's process id
// and a random number. The writer holds a lock on its temporary file while it
// lives; one left behind by a writer that has ended (killed outright), which
// holds no lock, is removed when the next output goes to its folder. The lock
// is an open file description lock, which writers in other PID namespaces (a
// container) and on other hosts (NFS) hold and see alike.
//
// A replaced file's permissions are kept, but for the set-user-ID and
// set-group-ID bits: a program that root replaces is not left privileged.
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

    // What commit() does with a file that is at the target by then.
    enum class Existing {
        Replace, // replaced, as a new version of it
        Keep,    // kept: the commit fails, keptExisting() says so (--no-clobber)
    };

    // Prepares writing `target`. On failure answers false with why in
    // `reason` (a clause as targetProblem() gives).
    bool open(const QString &target, QString *reason, Existing existing = Existing::Replace);
    // Where openStream() sends the bytes: all `size` of them, or false with a
    // reason. Called on the thread that writes.
    using Stream = std::function<bool(const char *data, qint64 size, QString *reason)>;
    // Prepares writing into `stream` in place of a file. canRewrite() is
    // false; commit() only ends the output.
    void openStream(Stream stream);
    bool write(const void *data, qint64 size, QString *reason);
    // Overwrites bytes already written, at `offset` from the start. Only where
    // canRewrite(): not into a pipe.
    bool writeAt(qint64 offset, const void *data, qint64 size, QString *reason);
    // Whether bytes already written can be overwritten (the output is seekable).
    bool canRewrite() const;
    // Closes the output; a temporary file is renamed over the target (or, with
    // Existing::Keep, given the target's name only while no file has it).
    bool commit(QString *reason);
    // Whether the last commit() failed because a file was at the target and
    // Existing::Keep kept it.
    bool keptExisting() const { return m_keptExisting; }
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
    // user, that no writer holds locked (on a file system without such locks:
    // whose writing process no longer exists here). Nothing else is touched.
    static void removeLeftovers(const QString &folder);

private:
    int m_fd = -1;
    Stream m_stream;  // while writing into a stream
    QString m_target; // what is renamed over: the file a link leads to
    QString m_tempPath;
    Existing m_existing = Existing::Replace;
    bool m_keptExisting = false;
};
