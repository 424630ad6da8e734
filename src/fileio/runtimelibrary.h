#pragma once

#include <QString>

#include <dlfcn.h>

// A shared library opened at run time (dlopen), closed when this object goes
// (or kept for the program's life with keepLoaded()). The one way this program
// opens a library while it runs: the audio module and SDL.
//
// A name holding a '/' is a file: before it is mapped it must be a whole
// shared library of this machine (a page past the end of a cut-short file
// faults when touched). A bare name is looked up as the dynamic loader does.
class RuntimeLibrary {
public:
    RuntimeLibrary() = default;
    RuntimeLibrary(const RuntimeLibrary &) = delete;
    RuntimeLibrary &operator=(const RuntimeLibrary &) = delete;
    RuntimeLibrary(RuntimeLibrary &&other) noexcept;
    RuntimeLibrary &operator=(RuntimeLibrary &&other) noexcept;
    ~RuntimeLibrary();

    // Opens `name` with the dlopen `flags`, closing what was open before.
    // False, with the reason in errorString(), when it cannot be opened.
    bool open(const QString &name, int flags = RTLD_NOW | RTLD_LOCAL);
    bool isOpen() const { return m_handle != nullptr; }
    void close();
    // Leaves the library mapped until the program ends (what was made from
    // its code may live until then); this object no longer holds it.
    void keepLoaded() { m_handle = nullptr; }

    // The symbol `name` as a `T *` (a function type or an object type); null,
    // with the reason in errorString(), when the library has none.
    template <typename T> T *symbol(const char *name) { return reinterpret_cast<T *>(rawSymbol(name)); }

    // Why the last open() or symbol() failed: a sentence part such as "it is
    // missing" for a file, or the dynamic loader's own words.
    const QString &errorString() const { return m_error; }

    // What is wrong with `file` as a shared library to map, before it is
    // mapped: missing, not a file, not an ELF object of this machine, or
    // shorter than its own headers say. Empty when it may be loaded.
    static QString fileProblem(const QString &file);

private:
    void *rawSymbol(const char *name);

    void *m_handle = nullptr;
    QString m_error;
};
