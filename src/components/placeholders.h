#pragma once

#include "playerengine.h"

// Stand-ins until the codec-backed components are built: every call answers
// with a failure status or an empty value.
class UnavailableEngine final : public PlayerEngine {
public:
    qint16 OpenFile(const QString &, const QString &) override { return -1; }
    qint16 Play() override { return -1; }
    qint16 Pause() override { return -1; }
    qint16 Seek(qint32) override { return -1; }
    qint16 Stop() override { return -1; }
    qint16 SetVolume(qint16, qint16) override { return -1; }
    qint32 SampleFrequency() override { return 0; }
    qint32 Bitrate() override { return 0; }
    qint32 FrameCount() override { return 0; }
};

