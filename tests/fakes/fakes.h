#pragma once

#include "calllog.h"
#include "components/componenterror.h"
#include "components/componentfactory.h"
#include "components/encoder.h"
#include "components/filechooser.h"
#include "components/marquee.h"
#include "components/messagebox.h"
#include "components/ontopcontrol.h"
#include "components/playerengine.h"
#include "components/tagreader.h"
#include "components/traycontrol.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <functional>
#include <optional>

// Fakes of the outside components. Each records its calls into a shared log,
// each entry prefixed with the name given to it ("Mp3Play1.Stop").

class FakeEngine final : public PlayerEngine {
public:
    // The log is held by reference, so it must outlive the engine.
    FakeEngine(CallLog &log, QString name) : m_log(log), m_name(std::move(name)) {}

    // Members named here throw ComponentError("<member> failed").
    QSet<QString> failing;
    // Values the getters answer with; the getter call itself is also logged.
    qint32 sampleFrequency = 44;
    qint32 bitrate = 128;
    qint32 frameCount = 0;

    // Answers 0 and never consults `failing`, so opening cannot be made to fail.
    qint16 OpenFile(const QString &in, const QString &out) override
    {
        record(QStringLiteral("OpenFile(%1,%2)").arg(in, out));
        return 0;
    }
    qint16 Play() override { return call(QStringLiteral("Play")); }
    qint16 Pause() override { return call(QStringLiteral("Pause")); }
    // The member is checked against `failing` by its bare name "Seek", but logged with its
    // argument, as in "Mp3Play1.Seek(1200)".
    qint16 Seek(qint32 frame) override
    {
        maybeFail(QStringLiteral("Seek"));
        record(QStringLiteral("Seek(%1)").arg(frame));
        return 0;
    }
    qint16 Stop() override { return call(QStringLiteral("Stop")); }
    // Volumes are logged left then right, e.g. "Mp3Play1.SetVolume(50,50)".
    qint16 SetVolume(qint16 l, qint16 r) override
    {
        maybeFail(QStringLiteral("SetVolume"));
        record(QStringLiteral("SetVolume(%1,%2)").arg(l).arg(r));
        return 0;
    }
    // Logged as a plain call, so it can fail through `failing` like Play or Stop.
    qint32 SampleFrequency() override
    {
        call(QStringLiteral("SampleFrequency"));
        return sampleFrequency;
    }
    qint32 Bitrate() override
    {
        call(QStringLiteral("Bitrate"));
        return bitrate;
    }
    qint32 FrameCount() override
    {
        call(QStringLiteral("FrameCount"));
        return frameCount;
    }
    // Logged as a property, "Visible=true", then passed on to the base so the widget really
    // changes visibility.
    void setVisible(bool visible) override
    {
        record(QStringLiteral("Visible=%1").arg(visible ? "true" : "false"));
        PlayerEngine::setVisible(visible);
    }

    // Emits the engine's own signals as if playback had reached `frame` or hit an error.
    void reportPosition(qint32 frame) { emit PositionChanged(frame); }
    void reportError(const QString &message) { emit ErrorOccurred(message); }

private:
    // The failure is logged before it is thrown, so the log shows which call broke the sequence;
    // members after it are never logged.
    void maybeFail(const QString &member)
    {
        if (failing.contains(member)) {
            record(member + QStringLiteral(" failed"));
            throw ComponentError(member + QStringLiteral(" failed"));
        }
    }
    // Shared path of the argument-less members: fail if listed, else log the name and answer 0.
    qint16 call(const QString &member)
    {
        maybeFail(member);
        record(member);
        return 0;
    }
    void record(const QString &entry) { m_log.add(m_name + QLatin1Char('.') + entry); }

    CallLog &m_log;
    QString m_name;
};

class FakeTray final : public TrayControl {
public:
    FakeTray(CallLog &log, QString name) : m_log(log), m_name(std::move(name)) {}

    // Answered by isAvailable(); a test clears it to act as if there were no tray.
    bool available = true;
    QString tip;
    // -1 until the window sets an action.
    int action = -1;

    void setTrayAction(qint16 a) override
    {
        action = a;
        m_log.add(m_name + QStringLiteral(".TrayAction=%1").arg(a));
    }
    void setTrayTip(const QString &t) override
    {
        tip = t;
        m_log.add(m_name + QStringLiteral(".TrayTip=") + t);
    }
    // Only whether an icon was given is logged, not which one.
    void setTrayIcon(const QIcon &icon) override
    {
        m_log.add(m_name + QStringLiteral(".TrayIcon=") + (icon.isNull() ? "null" : "icon"));
    }
    bool isAvailable() const override { return available; }

    // Emits TrayNotify as a tray click would; `how` is passed through unchanged.
    void notify(int how = 1) { emit TrayNotify(how); }

private:
    CallLog &m_log;
    QString m_name;
};

class FakeTagReader final : public TagReader {
public:
    FakeTagReader(CallLog &log, QString name) : m_log(log), m_name(std::move(name)) {}

    // Answered by TagTextA() and TagTextB(); the reads are logged even though those methods are
    // const, since the log is a reference.
    QString textA, textB;

    void setTagFileName(const QString &path) override { m_log.add(m_name + QStringLiteral(".TagFileName=") + path); }
    void ReadTag() override { m_log.add(m_name + QStringLiteral(".ReadTag")); }
    QString TagTextA() const override
    {
        m_log.add(m_name + QStringLiteral(".TagTextA"));
        return textA;
    }
    QString TagTextB() const override
    {
        m_log.add(m_name + QStringLiteral(".TagTextB"));
        return textB;
    }

private:
    CallLog &m_log;
    QString m_name;
};

class FakeMarquee final : public Marquee {
public:
    // Created with a parent, so Qt deletes it with that parent.
    FakeMarquee(CallLog &log, QString name, QWidget *parent) : Marquee(parent), m_log(log), m_name(std::move(name)) {}

    void setMarqueeText(const QString &text) override
    {
        m_text = text;
        m_log.add(m_name + QStringLiteral(".MarqueeText=") + text);
    }
    // Answers the last text set, without logging.
    QString MarqueeText() const override { return m_text; }

private:
    CallLog &m_log;
    QString m_name;
    QString m_text;
};

// A file chooser whose dialog is answered from a queue: a path confirms that
// path, std::nullopt cancels. An empty queue cancels.
class FakeFileChooser final : public FileChooser {
public:
    FakeFileChooser(CallLog &log, QString name) : m_log(log), m_name(std::move(name)) {}

    QList<std::optional<QString>> answers;

    void setFilter(const QString &filter) override
    {
        m_filter = filter;
        m_log.add(m_name + QStringLiteral(".Filter=") + filter);
    }
    QString Filter() const override { return m_filter; }
    // Each dialog consumes one queued answer. A cancel, or an empty queue, leaves FileName() at
    // whatever an earlier confirmation set.
    void ShowOpen() override
    {
        m_log.add(m_name + QStringLiteral(".ShowOpen"));
        if (!answers.isEmpty()) {
            const std::optional<QString> answer = answers.takeFirst();
            if (answer)
                m_fileName = *answer;
        }
    }
    QString FileName() const override { return m_fileName; }

private:
    CallLog &m_log;
    QString m_name;
    QString m_filter;
    QString m_fileName;
};

class FakeEncoder final : public Encoder {
public:
    FakeEncoder(CallLog &log, QString name) : m_log(log), m_name(std::move(name)) {}

    qint32 frameCount = 0;
    // When set, Encode() throws ComponentError with this message.
    QString encodeError;

    // Answers 0 and cannot fail; only Encode() can be made to throw.
    qint32 Open(const QString &wav, const QString &mp3) override
    {
        m_log.add(m_name + QStringLiteral(".Open(%1,%2)").arg(wav, mp3));
        return 0;
    }
    // Logs "Encoder.Encode" first, then throws if encodeError is set.
    void Encode() override
    {
        m_log.add(m_name + QStringLiteral(".Encode"));
        if (!encodeError.isEmpty())
            throw ComponentError(encodeError);
    }
    qint32 GetFrameCount() override
    {
        m_log.add(m_name + QStringLiteral(".GetFrameCount"));
        return frameCount;
    }
    void setSampleRate(qint32 hertz) override { m_log.add(m_name + QStringLiteral(".SampleRate=%1").arg(hertz)); }
    void setBitRate(qint32 bits) override { m_log.add(m_name + QStringLiteral(".BitRate=%1").arg(bits)); }

    // Emit progress and failure signals as the encoder would while encoding.
    void reportProgress(qint32 frames) { emit EncodeProgress(frames); }
    void reportFailure(const QString &message) { emit ErrorOccurred(message); }

private:
    CallLog &m_log;
    QString m_name;
};

class FakeOnTop final : public OnTopControl {};

// Logs "MessageBox: text" in place of showing it, then runs `whileShown`, the
// test's stand-in for what happens while the box is up.
class FakeMessageBox final : public MessageBox {
public:
    // Keeps a reference to the callback, not a copy, so it reads the factory's current
    // whileMessageShown at each show. A test may set it after the box exists, but the box must not
    // outlive the factory.
    FakeMessageBox(CallLog &log, const std::function<void(const QString &)> &whileShown)
        : m_log(log),
          m_whileShown(whileShown)
    {
    }
    void show(const QString &text) override
    {
        m_log.add(QStringLiteral("MessageBox: ") + text);
        if (m_whileShown)
            m_whileShown(text);
    }

private:
    CallLog &m_log;
    const std::function<void(const QString &)> &m_whileShown;
};

// Creates fakes that share one log and remembers the last of each kind, so a
// test can reach the components of the window it just created.
class FakeFactory final : public ComponentFactory {
public:
    // Shared by every fake this factory makes.
    CallLog log;
    // Non-owning: the last engine, tray and tag reader created, each replaced by the next.
    FakeEngine *engine = nullptr;
    FakeTray *tray = nullptr;
    FakeTagReader *tagReader = nullptr;
    // Guarded, so it becomes null once Qt deletes the widget.
    QPointer<FakeMarquee> marquee;
    // Non-owning; the first is named CommonDialog1, the second CommonDialog2, and so on.
    QList<FakeFileChooser *> choosers; // in the order the windows created them
    FakeEncoder *encoder = nullptr;
    // Every engine is named Mp3Play1, so these counts are what tell a second engine from the first
    // in a test.
    int enginesCreated = 0;
    int encodersCreated = 0;
    // Runs while a message box is shown, after the box is logged.
    std::function<void(const QString &text)> whileMessageShown;

    std::unique_ptr<PlayerEngine> createPlayerEngine() override
    {
        auto e = std::make_unique<FakeEngine>(log, QStringLiteral("Mp3Play1"));
        engine = e.get();
        ++enginesCreated;
        return e;
    }
    std::unique_ptr<TrayControl> createTrayControl() override
    {
        auto t = std::make_unique<FakeTray>(log, QStringLiteral("sys1"));
        tray = t.get();
        return t;
    }
    std::unique_ptr<TagReader> createTagReader() override
    {
        auto r = std::make_unique<FakeTagReader>(log, QStringLiteral("mp3nFo"));
        tagReader = r.get();
        return r;
    }
    Marquee *createMarquee(QWidget *parent) override
    {
        marquee = new FakeMarquee(log, QStringLiteral("HZmar"), parent);
        return marquee;
    }
    std::unique_ptr<OnTopControl> createOnTopControl() override { return std::make_unique<FakeOnTop>(); }
    std::unique_ptr<FileChooser> createFileChooser(QWidget *) override
    {
        auto c = std::make_unique<FakeFileChooser>(log, QStringLiteral("CommonDialog%1").arg(choosers.size() + 1));
        choosers << c.get();
        return c;
    }
    std::unique_ptr<Encoder> createEncoder() override
    {
        auto e = std::make_unique<FakeEncoder>(log, QStringLiteral("Encoder"));
        encoder = e.get();
        ++encodersCreated;
        return e;
    }
    std::unique_ptr<MessageBox> createMessageBox(QWidget *) override
    {
        return std::make_unique<FakeMessageBox>(log, whileMessageShown);
    }
};
