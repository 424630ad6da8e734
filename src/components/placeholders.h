#pragma once

#include "encoder.h"
#include "tagreader.h"

// Stand-ins until the codec-backed components are built: every call answers
// with a failure status or an empty value.
class EmptyTagReader final : public TagReader {
public:
    void setTagFileName(const QString &) override {}
    void ReadTag() override {}
    QString TagTextA() const override { return {}; }
    QString TagTextB() const override { return {}; }
};

class UnavailableEncoder final : public Encoder {
public:
    qint32 Open(const QString &, const QString &) override { return -1; }
    void Encode() override {}
    qint32 GetFrameCount() override { return 0; }
    void setSampleRate(qint32) override {}
    void setBitRate(qint32) override {}
};
