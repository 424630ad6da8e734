#pragma once

#include "components/interfaceexport.h"

#include <QObject>
#include <QString>

// The player engine (`Mp3Play1`): plays an MP3 file, or decodes it into a WAV file.
//
// Every member is called on the UI thread and returns promptly; playback and
// decoding run on threads the engine owns. Destroying the engine stops them and
// joins them before the destructor returns.
//
// Frames are counted from 0: a position n means n frames have been played or
// decoded. Status results are 0 for success and negative for failure.
class VANTOR_AUDIO_INTERFACE PlayerEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PlayerEngine() override = default;

    // Prepares playback (empty output path) or decoding into the WAV file `outputPath`.
    // Never throws: failures answer with a negative status, after which FrameCount() is 0.
    virtual qint16 OpenFile(const QString &inputPath, const QString &outputPath) = 0;

    // The transport and volume members. Each may throw ComponentError with a
    // plain-language message (no file open, the sound device failed, ...).
    virtual qint16 Play() = 0;                               // starts, or resumes when paused; returns at once
    virtual qint16 Pause() = 0;                              // toggles paused/playing; nothing when stopped
    virtual qint16 Seek(qint32 frame) = 0;                   // clamped to [0, FrameCount()]
    virtual qint16 Stop() = 0;                               // stops and rewinds to frame 0
    virtual qint16 SetVolume(qint16 left, qint16 right) = 0; // 0..100 per channel

    virtual qint32 SampleFrequency() = 0; // kHz, as an integer: 44 for 44.1 kHz
    virtual qint32 Bitrate() = 0;         // kbit/s, the file's average for VBR
    virtual qint32 FrameCount() = 0;      // exact number of MPEG frames; 0 when none open

    // The engine sits on its window as an invisible control.
    virtual void setVisible(bool visible) { m_visible = visible; }
    bool isVisible() const { return m_visible; }

signals:
    // The current frame; delivered on the UI thread. When a decode finishes the
    // last report equals FrameCount(), and the file holds every sample of the
    // track, damage passed over.
    void PositionChanged(qint32 frame);
    // A failure that happened after Play() returned (a write failing mid-decode,
    // an input cut short while it is decoded, the sound device going away), or
    // why a Play after a failed OpenFile cannot start. Delivered on the UI
    // thread; the message names the file and the reason.
    void ErrorOccurred(const QString &message);

private:
    bool m_visible = true;
};
