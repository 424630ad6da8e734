#pragma once

#include <QString>

#include <memory>

struct mpg123_handle_struct;
struct BufferedFileSource;

// What opening an MP3 file for libmpg123 takes: the library set up once, the
// file opened into a BufferedFileSource, and a handle, reused on the thread
// that let the last one go.
namespace mpg123handles {

void initLibrary();

// Opens `path` for reading, or says in plain words why it cannot be.
std::unique_ptr<BufferedFileSource> openSource(const QString &path, QString *reason);

// A handle, the one last released on this thread when there is one; nullptr
// with libmpg123's error code in `error` when none can be made.
mpg123_handle_struct *take(int *error);
// Closes `handle` and keeps it for the next take() on this thread, or deletes it.
void release(mpg123_handle_struct *handle);

} // namespace mpg123handles
