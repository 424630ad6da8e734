#pragma once

#include "components/encoder.h"
#include "components/playerengine.h"
#include "components/tagreader.h"

#include <memory>

// The real engine, encoder and tag reader live in the audio module, loaded on
// their first use: a player at rest maps none of the codec libraries. Each
// stand-in here creates its real part at its first call and hands every call
// and signal through unchanged. A module that cannot be loaded is a
// ComponentError at that call.
//
// The module keeps its own copy of the interfaces' code, so the signals are
// joined by their names, which both copies share.

class LazyPlayerEngine final : public PlayerEngine {
    Q_OBJECT
public:
    using PlayerEngine::PlayerEngine;
    ~LazyPlayerEngine() override;

    qint16 OpenFile(const QString &input, const QString &output) override { return real().OpenFile(input, output); }
    qint16 Play() override { return real().Play(); }
    qint16 Pause() override { return real().Pause(); }
    qint16 Seek(qint32 frame) override { return real().Seek(frame); }
    qint16 Stop() override { return real().Stop(); }
    qint16 SetVolume(qint16 left, qint16 right) override { return real().SetVolume(left, right); }
    qint32 SampleFrequency() override { return real().SampleFrequency(); }
    qint32 Bitrate() override { return real().Bitrate(); }
    qint32 FrameCount() override { return real().FrameCount(); }

private:
    PlayerEngine &real();
    std::unique_ptr<PlayerEngine> m_real;
};

class LazyEncoder final : public Encoder {
    Q_OBJECT
public:
    using Encoder::Encoder;
    ~LazyEncoder() override;

    qint32 Open(const QString &wav, const QString &mp3) override { return real().Open(wav, mp3); }
    void Encode() override { real().Encode(); }
    qint32 GetFrameCount() override { return real().GetFrameCount(); }
    void setSampleRate(qint32 hertz) override { real().setSampleRate(hertz); }
    void setBitRate(qint32 bitsPerSecond) override { real().setBitRate(bitsPerSecond); }

private:
    Encoder &real();
    std::unique_ptr<Encoder> m_real;
};

class LazyTagReader final : public TagReader {
public:
    ~LazyTagReader() override;

    void setTagFileName(const QString &path) override { real().setTagFileName(path); }
    void ReadTag() override { real().ReadTag(); }
    QString TagTextA() const override { return real().TagTextA(); }
    QString TagTextB() const override { return real().TagTextB(); }

private:
    TagReader &real() const;
    mutable std::unique_ptr<TagReader> m_real;
};

namespace AudioModule {
// Where the module is looked for: the program's library folder, as the build
// placed it from the program's own folder ("../lib/mp3vantor32" under
// /usr/local, "../lib/x86_64-linux-gnu/mp3vantor32" under /usr), the same in
// the build tree and once installed.
QString path();
// True once a window has used an audio part and the module is loaded.
bool isLoaded();
}
