// Random use of every window with the real components: seeded sequences of
// thousands of actions (each clickable control, both scroll bars, the keyboard,
// tray notifications, showing and closing windows, loading good and bad files,
// starting and abandoning conversions), with real audio through SDL's disk
// driver. A watchdog ends the run when the user-interface thread stops
// answering for 2 s. Every failure prints the seed that replays it:
//   VANTOR_STRESS_SEED=<seed> tst_stress
// VANTOR_STRESS_SEQUENCES and VANTOR_STRESS_ACTIONS change the run's size.
#include "app/realfactory.h"
#include "framework/windowregistry.h"
#include "app/windows.h"
#include "components/encoder.h"
#include "components/filechooser.h"
#include "components/marquee.h"
#include "components/messagebox.h"
#include "components/ontopcontrol.h"
#include "components/playerengine.h"
#include "components/tagreader.h"
#include "components/traycontrol.h"
#include "conversion/form10.h"
#include "conversion/form11.h"
#include "conversion/form5.h"
#include "player/form1.h"
#include "player/picturecontrol.h"
#include "support/filepool.h"
#include "support/testaudio.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The random source of one sequence, shared by the actions and the choosers.
struct Dice {
    QRandomGenerator random;
    int below(int n) { return int(random.bounded(quint32(n))); }
    bool chance(double p) { return random.generateDouble() < p; }
};

// The files a sequence's choosers answer with.
struct Pool {
    QStringList mp3s;       // MP3 files the engine plays
    QStringList wavs;       // WAV files the encoder encodes
    QStringList inputs;     // every input, good and bad
    QStringList outputs;    // names in the output folder
    QStringList badOutputs; // a missing folder, a folder, a file name as a folder
};

// A file chooser that answers its dialog from the pool instead of a person.
// The first chooser of a window picks what the window reads, the second what
// it writes; the filter tells MP3 from WAV. Sometimes the answer is a cancel
// (the path stays), sometimes a bad file or a bad place.
class ScriptedChooser final : public FileChooser {
public:
    ScriptedChooser(Dice &dice, const Pool &pool, bool output) : m_dice(dice), m_pool(pool), m_output(output) {}
    void setFilter(const QString &filter) override { m_filter = filter; }
    QString Filter() const override { return m_filter; }
    void ShowOpen() override
    {
        const int roll = m_dice.below(100);
        if (roll < 15)
            return; // cancelled
        const bool mp3 = m_filter.startsWith(QLatin1String("MP3"));
        const QStringList &from = m_output ? (roll < 75 ? m_pool.outputs : m_pool.badOutputs)
                                           : (roll < 60 ? (mp3 ? m_pool.mp3s : m_pool.wavs) : m_pool.inputs);
        m_fileName = from.at(m_dice.below(int(from.size())));
    }
    QString FileName() const override { return m_fileName; }

private:
    Dice &m_dice;
    const Pool &m_pool;
    bool m_output;
    QString m_filter;
    QString m_fileName;
};

// The real tray control, which a test can act on like a user. It claims a
// notification area, so that minimising really hides the main window.
class StressTray final : public TrayControl {
public:
    explicit StressTray(std::unique_ptr<TrayControl> real) : m_real(std::move(real))
    {
        connect(m_real.get(), &TrayControl::TrayNotify, this, &TrayControl::TrayNotify);
    }
    void setTrayAction(qint16 action) override { m_real->setTrayAction(action); }
    void setTrayTip(const QString &tip) override { m_real->setTrayTip(tip); }
    void setTrayIcon(const QIcon &icon) override { m_real->setTrayIcon(icon); }
    bool isAvailable() const override { return true; }
    void userActs(int how) { emit TrayNotify(how); }

private:
    std::unique_ptr<TrayControl> m_real;
};

// A message box answered by the test in place of a person.
class AnsweredBox final : public MessageBox {
public:
    explicit AnsweredBox(const std::function<void()> &answer) : m_answer(answer) {}
    void show(const QString &) override
    {
        if (m_answer)
            m_answer();
    }

private:
    const std::function<void()> &m_answer;
};

// The real components, with scripted file choosers, an actable tray and
// message boxes answered by `answerBox`.
class StressFactory final : public ComponentFactory {
public:
    StressFactory(Dice &dice, const Pool &pool) : m_dice(dice), m_pool(pool) {}
    std::unique_ptr<PlayerEngine> createPlayerEngine() override { return m_real.createPlayerEngine(); }
    std::unique_ptr<TrayControl> createTrayControl() override
    {
        auto tray = std::make_unique<StressTray>(m_real.createTrayControl());
        trays.append(tray.get());
        return tray;
    }
    std::unique_ptr<TagReader> createTagReader() override { return m_real.createTagReader(); }
    Marquee *createMarquee(QWidget *parent) override { return m_real.createMarquee(parent); }
    std::unique_ptr<OnTopControl> createOnTopControl() override { return m_real.createOnTopControl(); }
    std::unique_ptr<FileChooser> createFileChooser(QWidget *dialogParent) override
    {
        // A window asks for the chooser of what it reads first.
        const bool output = m_lastParent == dialogParent;
        m_lastParent = dialogParent;
        return std::make_unique<ScriptedChooser>(m_dice, m_pool, output);
    }
    std::unique_ptr<Encoder> createEncoder() override { return m_real.createEncoder(); }
    std::unique_ptr<MessageBox> createMessageBox(QWidget *) override
    {
        return std::make_unique<AnsweredBox>(answerBox);
    }

    QList<QPointer<StressTray>> trays;
    std::function<void()> answerBox;

private:
    RealComponentFactory m_real;
    Dice &m_dice;
    const Pool &m_pool;
    QWidget *m_lastParent = nullptr;
};

// Fails the run when the user-interface thread has not checked in for 2 s.
class Watchdog {
public:
    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Called from the user-interface thread: it is answering, and what it does now.
    void alive(quint64 seed, int action, const char *what)
    {
        m_seed = seed;
        m_action = action;
        m_what = what;
        m_last = Clock::now().time_since_epoch().count();
    }

private:
    using Clock = std::chrono::steady_clock;
    void watch()
    {
        m_last = Clock::now().time_since_epoch().count();
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; })) {
            const auto quiet = Clock::now() - Clock::time_point(Clock::duration(m_last.load()));
            if (quiet > std::chrono::seconds(2)) {
                std::fprintf(stderr,
                             "tst_stress: the user-interface thread stopped answering for 2 s during action %d (%s)\n"
                             "tst_stress: replay with VANTOR_STRESS_SEED=%llu\n",
                             m_action.load(), m_what.load(), static_cast<unsigned long long>(m_seed.load()));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::atomic<Clock::rep> m_last{0};
    std::atomic<quint64> m_seed{0};
    std::atomic<int> m_action{0};
    std::atomic<const char *> m_what{""};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// The offscreen platform says so on every window raised; nothing to see.
QtMessageHandler testlibHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("does not support raise()")))
        testlibHandler(type, context, message);
}

int envNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

bool isNumberOrEmpty(const QString &text)
{
    bool ok = true;
    if (!text.isEmpty())
        text.toLongLong(&ok);
    return ok;
}

// Clicks a picture or a button as the user does, with the mouse.
void click(QWidget *widget)
{
    if (widget)
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

} // namespace

class TestStress : public QObject {
    Q_OBJECT

    // One sequence: a fresh pool, a fresh program, `actions` random actions.
    struct Sequence {
        quint64 seed;
        Dice dice;
        QTemporaryDir dir;
        Pool pool;
        StressFactory factory;
        std::unique_ptr<WindowRegistry> registry;
        int boxes = 0;
        int programs = 0;

        explicit Sequence(quint64 s) : seed(s), dice{QRandomGenerator(quint32(s ^ (s >> 32)))}, factory(dice, pool) {}
    };

    Watchdog *m_watchdog = nullptr;
    Sequence *m_current = nullptr;
    int m_actionIndex = 0;
    qint64 m_totalActions = 0;
    int m_sequencesRun = 0;
    int m_boxes = 0;
    int m_filesWritten = 0;

private slots:
    void initTestCase()
    {
        qputenv("SDL_AUDIODRIVER", "disk");
        // The disk driver announces itself on every device opened.
        SDL_LogSetOutputFunction([](void *, int, SDL_LogPriority, const char *) {}, nullptr);
        testlibHandler = qInstallMessageHandler(quietHandler);
        m_watchdog = new Watchdog;
    }

    void cleanupTestCase()
    {
        delete m_watchdog;
        qInstallMessageHandler(testlibHandler);
        qInfo("stress: %d sequences, %lld actions, %d message boxes answered, %d complete output files left",
              m_sequencesRun, m_totalActions, m_boxes, m_filesWritten);
    }

    void randomUse()
    {
        const QByteArray replay = qgetenv("VANTOR_STRESS_SEED");
        QList<quint64> seeds;
        if (!replay.isEmpty()) {
            seeds.append(replay.toULongLong());
        } else {
            QRandomGenerator seeder(20261215);
            for (int i = envNumber("VANTOR_STRESS_SEQUENCES", 8); i > 0; --i)
                seeds.append(seeder.generate64());
        }
        const int actions = envNumber("VANTOR_STRESS_ACTIONS", 600);
        for (const quint64 seed : seeds) {
            runSequence(seed, actions);
            if (QTest::currentTestFailed()) {
                std::fprintf(stderr, "tst_stress: replay with VANTOR_STRESS_SEED=%llu\n",
                             static_cast<unsigned long long>(seed));
                return;
            }
        }
    }

private:
    void runSequence(quint64 seed, int actions)
    {
        qInfo("stress: sequence seed %llu", static_cast<unsigned long long>(seed));
        Sequence s(seed);
        QVERIFY(s.dir.isValid());
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(s.dir.filePath(QStringLiteral("played.raw"))));
        const QString in = s.dir.filePath(QStringLiteral("in"));
        const QString out = s.dir.filePath(QStringLiteral("out"));
        QDir().mkpath(in);
        QDir().mkpath(out);
        for (const filepool::Entry &e : filepool::makePool(in)) {
            s.pool.inputs.append(e.path);
            if (e.mp3Audio)
                s.pool.mp3s.append(e.path);
            if (e.wavAudio)
                s.pool.wavs.append(e.path);
        }
        const QDir o(out);
        s.pool.outputs = {o.filePath(QStringLiteral("a.wav")), o.filePath(QStringLiteral("b.wav")),
                          o.filePath(QStringLiteral("c.mp3")), o.filePath(QStringLiteral("d.mp3"))};
        s.pool.badOutputs = {o.filePath(QStringLiteral("no folder/e.wav")), out, s.pool.inputs.first(),
                             s.pool.inputs.first() + QStringLiteral("/f.mp3")};

        s.factory.answerBox = [this] { answerBox(); };
        m_current = &s;
        startProgram(s);
        for (m_actionIndex = 0; m_actionIndex < actions; ++m_actionIndex) {
            act(s);
            if (QTest::currentTestFailed())
                break;
            checkWindows(s);
            if (QTest::currentTestFailed())
                break;
        }
        // The program ends as the user ends it: by the main window's close picture.
        if (Form1 *main = s.registry->loadedAs<Form1>(WindowId::Form1))
            main->Image4_Click();
        settle(s, 50);
        s.registry.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_current = nullptr;
        m_totalActions += m_actionIndex;
        ++m_sequencesRun;
        m_boxes += s.boxes;
        if (QTest::currentTestFailed())
            return;

        // Every file in the output folder is complete audio; nothing temporary is left.
        for (const QString &name : o.entryList(QDir::Files | QDir::Hidden)) {
            const QString file = o.filePath(name);
            QVERIFY2(testaudio::inspectWav(file).ok || testaudio::inspectMp3(file).ok,
                     qPrintable(QStringLiteral("%1 is not complete audio").arg(name)));
            ++m_filesWritten;
        }
        QCOMPARE(o.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    void startProgram(Sequence &s)
    {
        s.registry = std::make_unique<WindowRegistry>(s.factory);
        registerWindows(*s.registry);
        ++s.programs;
        QVERIFY(s.registry->show(WindowId::Form1));
    }

    // Lets the components' reports arrive for about `ms` milliseconds.
    void settle(Sequence &s, int ms)
    {
        QDeadlineTimer deadline(ms);
        do {
            m_watchdog->alive(s.seed, m_actionIndex, "handling events");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } while (!deadline.hasExpired());
    }

    // A message box is up: the user reads it, and now and then does
    // something else before dismissing it.
    void answerBox()
    {
        Sequence *s = m_current;
        if (!s)
            return;
        ++s->boxes;
        const int roll = s->dice.below(100);
        if (roll < 10)
            settle(*s, s->dice.below(200));
        else if (roll < 14 && s->registry->loaded(WindowId::Form5))
            s->registry->loaded(WindowId::Form5)->close();
        else if (roll < 18 && s->registry->loaded(WindowId::Form11))
            s->registry->loaded(WindowId::Form11)->close();
    }

    void act(Sequence &s)
    {
        WindowRegistry &r = *s.registry;
        if (r.isProgramEnded()) {
            settle(s, 10);
            s.registry.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            startProgram(s);
            return;
        }
        Form1 *main = r.loadedAs<Form1>(WindowId::Form1);
        auto *chooser = r.loadedAs<Form10>(WindowId::Form10);
        auto *decoder = r.loadedAs<Form5>(WindowId::Form5);
        auto *encoder = r.loadedAs<Form11>(WindowId::Form11);
        Dice &d = s.dice;
        const int roll = d.below(100);
        auto note = [&](const char *what) { m_watchdog->alive(s.seed, m_actionIndex, what); };

        if (roll < 40 && main) {
            note("main window");
            switch (d.below(17)) {
            case 0:
                click(main->Image1);
                break; // play
            case 1:
                click(main->Image2);
                break; // stop
            case 2:
                click(main->Image3);
                break; // minimise to the tray
            case 3:
                if (d.chance(0.1))
                    click(main->Image4);
                break; // close: the program ends
            case 4:
                click(main->Image5);
                break; // rewind
            case 5:
                click(main->Image6);
                break; // fast forward
            case 6:
                click(main->Image7);
                break; // pause
            case 7:
                click(main->Image8);
                break; // load with the tag
            case 8:
                click(main->Image9);
                break; // options
            case 9:
                main->Command1->click();
                break; // load without the tag
            case 10:
                main->HScroll1->triggerAction(QAbstractSlider::SliderAction(1 + d.below(4)));
                break;
            case 11:
                main->HScroll1->setValue(d.below(101));
                break;
            case 12:
                main->VScroll1->triggerAction(QAbstractSlider::SliderAction(1 + d.below(4)));
                break;
            case 13:
                main->VScroll1->setValue(d.below(101));
                break;
            case 14:
                for (StressTray *tray : s.factory.trays)
                    if (tray)
                        tray->userActs(d.below(5));
                break;
            case 15:
                QTest::keyClick(main, d.chance(0.5) ? Qt::Key_Space : Qt::Key_Tab);
                break;
            case 16:
                if (d.chance(0.2))
                    main->close();
                break; // the system closes it
            }
        } else if (roll < 50) {
            note("conversion chooser");
            if (!chooser || chooser->isHidden()) {
                if (main)
                    click(main->Image9);
            } else {
                const int pick = d.below(10);
                if (pick < 5)
                    chooser->Command1->click();
                else if (pick < 9)
                    chooser->Command2->click();
                else
                    chooser->close();
            }
        } else if (roll < 72) {
            note("MP3-to-WAV converter");
            if (!decoder) {
                if (chooser && chooser->isVisible())
                    chooser->Command1->click();
                return;
            }
            const int pick = d.below(25);
            if (pick < 7)
                decoder->Command5->click();
            else if (pick < 14)
                decoder->Command6->click();
            else if (pick < 23)
                decoder->Command1->click(); // decode
            else if (pick == 23)
                decoder->Command3->click(); // exit, abandoning a decode
            else
                decoder->close();
        } else if (roll < 94) {
            note("WAV-to-MP3 encoder window");
            if (!encoder) {
                if (chooser && chooser->isVisible())
                    chooser->Command2->click();
                return;
            }
            const int pick = d.below(30);
            QRadioButton *options[] = {encoder->Option1, encoder->Option2, encoder->Option3, encoder->Option4,
                                       encoder->Option5, encoder->Option6, encoder->Option7};
            if (pick < 6)
                encoder->Command5->click();
            else if (pick < 12)
                encoder->Command6->click();
            else if (pick < 15)
                encoder->List1->setCurrentRow(d.below(encoder->List1->count()));
            else if (pick < 18)
                encoder->List2->setCurrentRow(d.below(encoder->List2->count()));
            else if (pick < 20)
                options[d.below(7)]->click();
            else if (pick < 24)
                encoder->Command2->click(); // encode
            else if (pick < 28)
                encoder->Command1->click(); // encode, after the note
            else if (pick == 28)
                encoder->close(); // abandoning an encoding
        } else {
            note("waiting");
            settle(s, d.below(250));
            return;
        }
        note("handling events");
        settle(s, d.below(4) == 0 ? d.below(60) : 0);
    }

    // What every window must show whatever happened: numbers where numbers belong.
    void checkWindows(Sequence &s)
    {
        WindowRegistry &r = *s.registry;
        if (r.isProgramEnded())
            return;
        Form1 *main = r.loadedAs<Form1>(WindowId::Form1);
        QVERIFY2(main, "the main window went away without ending the program");
        QVERIFY2(isNumberOrEmpty(main->Label10->text()), qPrintable(main->Label10->text()));
        QVERIFY2(isNumberOrEmpty(main->Label4->text()), qPrintable(main->Label4->text()));
        QVERIFY2(isNumberOrEmpty(main->Label9->text()), qPrintable(main->Label9->text()));
        if (auto *decoder = r.loadedAs<Form5>(WindowId::Form5)) {
            QVERIFY(isNumberOrEmpty(decoder->Text3->text()));
            QVERIFY(isNumberOrEmpty(decoder->Text4->text()));
        }
        if (auto *encoder = r.loadedAs<Form11>(WindowId::Form11))
            QVERIFY(isNumberOrEmpty(encoder->Text4->text()));
    }
};

QTEST_MAIN(TestStress)
#include "tst_stress.moc"
