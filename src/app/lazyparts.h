#pragma once

#include "components/encoder.h"
#include "components/playerengine.h"
#include "components/tagreader.h"

#include <memory>
#include <optional>

// The real engine, encoder and tag reader live in the audio module, loaded on
// their first use: a player at rest maps none of the codec libraries. Each
// stand-in here creates its real part when a call needs it and hands every
// call and signal through unchanged.
//
// A module that cannot be loaded (missing, cut short, from another build)
// fails each call as that call fails for a file that cannot be used, with a
// message naming the module and what is wrong with it: OpenFile and Open
// answer a negative status, Play reports it through ErrorOccurred, Encode
// throws it; calls that need no open file (Stop, the values, the volume, the
// tag texts) answer as with nothing open. The next call that needs the module
// tries it again. The message also goes to stderr, once for each try (the tag
// reader, which reads after the engine has opened the file, says nothing).
//
// The module uses the program's own interfaces (their meta-objects are the
// program's): a real part's signals are joined to the stand-in's as typed
// connections, and qobject_cast knows the part as the interface.

class LazyPlayerEngine final : public PlayerEngine {
    Q_OBJECT
public:
    using PlayerEngine::PlayerEngine;
    ~LazyPlayerEngine() override;

    qint16 OpenFile(const QString &input, const QString &output) override;
    qint16 Play() override;
    qint16 Pause() override;
    qint16 Seek(qint32 frame) override;
    qint16 Stop() override;
    qint16 SetVolume(qint16 left, qint16 right) override;
    qint32 SampleFrequency() override { return m_real ? m_real->SampleFrequency() : 0; }
    qint32 Bitrate() override { return m_real ? m_real->Bitrate() : 0; }
    qint32 FrameCount() override { return m_real ? m_real->FrameCount() : 0; }

private:
    PlayerEngine *real();
    std::unique_ptr<PlayerEngine> m_real;
    QString m_failure;                                 // why the module could not be loaded at the last try
    std::optional<std::pair<qint16, qint16>> m_volume; // set before the module was loaded
};

class LazyEncoder final : public Encoder {
    Q_OBJECT
public:
    using Encoder::Encoder;
    ~LazyEncoder() override;

    qint32 Open(const QString &wav, const QString &mp3) override;
    void Encode() override;
    qint32 GetFrameCount() override { return m_real ? m_real->GetFrameCount() : 0; }
    void setSampleRate(qint32 hertz) override;
    void setBitRate(qint32 bitsPerSecond) override;

private:
    Encoder *real();
    std::unique_ptr<Encoder> m_real;
    QString m_failure;
    std::optional<qint32> m_sampleRate; // set before the module was loaded
    std::optional<qint32> m_bitRate;
};

class LazyTagReader final : public TagReader {
public:
    ~LazyTagReader() override;

    void setTagFileName(const QString &path) override;
    void ReadTag() override;
    QString TagTextA() const override { return m_real ? m_real->TagTextA() : QString(); }
    QString TagTextB() const override { return m_real ? m_real->TagTextB() : QString(); }

private:
    std::unique_ptr<TagReader> m_real;
    QString m_path;
};

namespace AudioModule {
// Where the module is looked for: the program's library folder, as the build
// placed it from the program's own folder ("../lib/mp3vantor32" under
// /usr/local, "../lib/x86_64-linux-gnu/mp3vantor32" under /usr), the same in
// the build tree and once installed.
QString path();
// True once a window has used an audio part and the module is loaded.
bool isLoaded();
} // namespace AudioModule
