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

    qint16 OpenFile(const QString &inputPath, const QString &outputPath) override;
    qint16 Play() override;
    qint16 Pause() override;
    qint16 Seek(qint32 frame) override;
    qint16 Stop() override;
    qint16 SetVolume(qint16 left, qint16 right) override;
    qint32 SampleFrequency() override;
    qint32 Bitrate() override;
    qint32 FrameCount() override;

private:
    PlayerEngine &real();
    std::unique_ptr<PlayerEngine> m_real;
};

class LazyEncoder final : public Encoder {
    Q_OBJECT
public:
    using Encoder::Encoder;
    ~LazyEncoder() override;

    qint32 Open(const QString &wavPath, const QString &mp3Path) override;
    void Encode() override;
    qint32 GetFrameCount() override;
    void setSampleRate(qint32 hertz) override;
    void setBitRate(qint32 bitsPerSecond) override;

private:
    Encoder &real();
    std::unique_ptr<Encoder> m_real;
};

class LazyTagReader final : public TagReader {
public:
    ~LazyTagReader() override;

    void setTagFileName(const QString &path) override;
    void ReadTag() override;
    QString TagTextA() const override;
    QString TagTextB() const override;

private:
    TagReader &real() const;
    mutable std::unique_ptr<TagReader> m_real;
};

namespace AudioModule {
// Where the module is looked for: beside the program's folder, in
// ../lib/mp3vantor32/ (the same in the build tree and once installed).
QString path();
// True once a window has used an audio part and the module is loaded.
bool isLoaded();
}
