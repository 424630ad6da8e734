#pragma once

#include <QString>

// Writes a file the all-or-nothing way: the data go to a hidden temporary file
// in the target's folder, which commit() renames over the target. Until then an
// existing target is untouched; destroying an uncommitted writer removes the
// temporary file. Not a QObject: a worker thread may own it.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();

    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file for `target`. On failure answers false with the
    // reason in `reason` (a clause such as "the folder is not writable").
    bool open(const QString &target, QString *reason);
    bool write(const void *data, qint64 size, QString *reason);
    // Overwrites bytes already written, at `offset` from the start.
    bool writeAt(qint64 offset, const void *data, qint64 size, QString *reason);
    // Closes the temporary file and renames it over the target.
    bool commit(QString *reason);
    // Removes the temporary file; the target stays as it was.
    void discard();

    // The open temporary file's descriptor, for writers that format the data
    // themselves; -1 when none is open. It stays owned by this object.
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    QString m_target;
    QString m_tempPath;
};
