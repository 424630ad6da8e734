#pragma once

#include "components/interfaceexport.h"

#include <QObject>
#include <QString>

// The encoder object: encodes a WAV file into an MPEG-1 Layer III file.
//
// Members are called on the UI thread. Encode() returns at once; the encoding
// runs on a thread the encoder owns, and EncodeProgress reaches the UI thread
// through a queued signal. Destroying the encoder cancels a running encoding,
// removes its temporary file and joins the thread. The MP3 file is written to a
// temporary file in the target folder and renamed over the target when complete.
class VANTOR_AUDIO_INTERFACE Encoder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Encoder() override = default;

    // Prepares encoding `wavPath` into `mp3Path`. Never throws: a negative status
    // means the encoding cannot run, and Encode() will then raise the reason.
    virtual qint32 Open(const QString &wavPath, const QString &mp3Path) = 0;
    // Starts the encoding prepared by Open(), with the current sample rate and
    // bitrate. Throws ComponentError with a plain-language message naming the
    // file and the reason when the prepared encoding cannot run (bad input,
    // unwritable output, output naming the input, nothing opened). Called while
    // an encoding runs, it cancels that one and starts afresh.
    virtual void Encode() = 0;
    // The total number of frames the encoding produces, the Xing/LAME header
    // frame included (0 when nothing usable is opened). Known before the
    // encoding starts; while it runs, that encoding's total.
    virtual qint32 GetFrameCount() = 0;

    virtual void setSampleRate(qint32 hertz) = 0;      // 32000, 44100 or 48000
    virtual void setBitRate(qint32 bitsPerSecond) = 0; // e.g. 128000

signals:
    // Frames encoded so far: at most about 30 reports a second plus a final one.
    // Only the final report equals GetFrameCount(); it comes once the MP3 file
    // is complete under its name.
    void EncodeProgress(qint32 framesDone);
    // The encoding failed after Encode() returned (a read or write error, a full
    // disk); the message names the file and the reason. No partial file remains
    // and a file that stood at the target is untouched. No progress follows.
    void ErrorOccurred(const QString &message);
};
