// The window registry: single instances, Load before the first show, hide
// keeping state, unload discarding the window, and the end of the program.
#include "framework/form.h"
#include "support/windowfixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// A window that logs its routines and carries one piece of state.
class ProbeForm final : public Form {
public:
    // Logs "<name>.create" when built, so the log shows each time the registry makes a new
    // instance rather than reusing the one it holds.
    ProbeForm(WindowRegistry &r, WindowId id, CallLog &log, QString name)
        : Form(r, id, Qt::Window),
          m_log(log),
          m_name(std::move(name))
    {
        m_log.add(m_name + QStringLiteral(".create"));
    }
    // Logs "<name>.destroy" when the object is actually deleted, so the log shows whether and when
    // the registry discards a window.
    ~ProbeForm() override { m_log.add(m_name + QStringLiteral(".destroy")); }
    void Load() override { m_log.add(m_name + QStringLiteral(".Load")); }
    // Logs first, then runs the hook, so a test can make Unload call back into the registry (show
    // again, or end the program) while this window is being unloaded.
    void Unload() override
    {
        m_log.add(m_name + QStringLiteral(".Unload"));
        if (onUnload)
            onUnload();
    }
    // Starts as "design"; tests set "marked", so a kept instance can be told apart from a freshly
    // created one.
    QString state = QStringLiteral("design");
    std::function<void()> onUnload;

private:
    // Held by reference: the log must outlive every ProbeForm, which the TestRegistry member does.
    CallLog &m_log;
    QString m_name;
};

} // namespace

// Each test builds its own registry over the shared factory and log, so no window outlives one
// test.
class TestRegistry : public QObject {
    Q_OBJECT

    FakeFactory factory;
    CallLog log;

    // Registers creators for the main window ("Main") and the chooser ("Chooser"); each call of a
    // creator makes a new ProbeForm, so each "create" in the log is one instance.
    void setUpRegistry(WindowRegistry &registry)
    {
        for (auto [id, name] : {std::pair{WindowId::Form1, "Main"}, {WindowId::Form10, "Chooser"}})
            registry.setCreator(id, [this, id, name](WindowRegistry &r) {
                return new ProbeForm(r, id, log, QString::fromLatin1(name));
            });
    }

private slots:
    // Runs before every test function and every data row, so each expected log starts empty.
    void init() { log.clear(); }

    // Actions are applied in order to the chooser; at the end "visible" is false and "state" is
    // empty when no window is loaded.
    void lifecycle_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("state");

        QTest::newRow("first show creates and loads")
            << QStringList{"show"} << QStringList{"Chooser.create", "Chooser.Load"} << true << "design";
        QTest::newRow("second show only makes visible")
            << QStringList{"show", "mark", "show"} << QStringList{"Chooser.create", "Chooser.Load"} << true << "marked";
        QTest::newRow("hide keeps state") << QStringList{"show", "mark", "hide"}
                                          << QStringList{"Chooser.create", "Chooser.Load"} << false << "marked";
        QTest::newRow("hide then show keeps state")
            << QStringList{"show", "mark", "hide", "show"} << QStringList{"Chooser.create", "Chooser.Load"} << true
            << "marked";
        QTest::newRow("unload then show starts from the design")
            << QStringList{"show", "mark", "unload", "show"}
            << QStringList{"Chooser.create",  "Chooser.Load",   "Chooser.Unload",
                           "Chooser.destroy", "Chooser.create", "Chooser.Load"}
            << true << "design";
        // With nothing loaded, unload creates nothing and runs no routine, so the log stays empty.
        QTest::newRow("unload of a window not loaded does nothing")
            << QStringList{"unload"} << QStringList{} << false << "";
        QTest::newRow("unload twice runs Unload once")
            << QStringList{"show", "unload", "unload"}
            << QStringList{"Chooser.create", "Chooser.Load", "Chooser.Unload", "Chooser.destroy"} << false << "";
    }

    void lifecycle()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, expectedLog);
        QFETCH(bool, visible);
        QFETCH(QString, state);

        WindowRegistry registry(factory);
        setUpRegistry(registry);
        for (const QString &action : actions) {
            if (action == "show")
                registry.show(WindowId::Form10);
            else if (action == "hide")
                registry.hide(WindowId::Form10);
            else if (action == "unload")
                registry.unload(WindowId::Form10);
            else if (action == "mark")
                static_cast<ProbeForm *>(registry.loaded(WindowId::Form10))->state = "marked";
            // Runs any deferred deletion before the next action, so "destroy" is logged before a
            // following "create".
            flushDeletes();
        }
        QCOMPARE(log.calls, expectedLog);
        // A null window counts as not visible with an empty state, matching the rows that end
        // unloaded.
        auto *window = static_cast<ProbeForm *>(registry.loaded(WindowId::Form10));
        QCOMPARE(window != nullptr && window->isVisible(), visible);
        QCOMPARE(window ? window->state : QString(), state);
    }

    // Closing with the close box must take the same path as unload: Unload, then destroy, and the
    // registry no longer holds it.
    void closingByTheCloseBoxUnloads()
    {
        WindowRegistry registry(factory);
        setUpRegistry(registry);
        QWidget *window = registry.show(WindowId::Form10);
        QVERIFY(window);
        window->close();
        flushDeletes();
        QVERIFY(!registry.loaded(WindowId::Form10));
        QCOMPARE(log.calls, (QStringList{"Chooser.create", "Chooser.Load", "Chooser.Unload", "Chooser.destroy"}));
    }

    // The chooser's own Unload shows the chooser again; the result must be a new visible instance
    // in its design state, not the one being discarded.
    void showFromUnloadCreatesAFreshInstance()
    {
        // A converter's Unload shows the chooser; the chooser's Unload shows the main window.
        WindowRegistry registry(factory);
        setUpRegistry(registry);
        auto *first = static_cast<ProbeForm *>(registry.show(WindowId::Form10));
        first->onUnload = [&registry] { registry.show(WindowId::Form10); };
        registry.unload(WindowId::Form10);
        flushDeletes();
        auto *second = static_cast<ProbeForm *>(registry.loaded(WindowId::Form10));
        QVERIFY(second);
        QCOMPARE(second->state, QString("design"));
        QVERIFY(second->isVisible());
    }

    // Main's Unload ends the program while the chooser is open; the log is cleared after the
    // shows, so only what ending does is checked: the chooser is destroyed without its Unload, and
    // programEnded is sent once.
    void endProgramClosesEveryWindowWithoutTheirUnload()
    {
        WindowRegistry registry(factory);
        setUpRegistry(registry);
        QSignalSpy ended(&registry, &WindowRegistry::programEnded);
        auto *main = static_cast<ProbeForm *>(registry.show(WindowId::Form1));
        registry.show(WindowId::Form10);
        main->onUnload = [&registry] { registry.endProgram(); };
        log.clear();
        registry.unload(WindowId::Form1);
        flushDeletes();
        QCOMPARE(ended.count(), 1);
        QVERIFY(!registry.loaded(WindowId::Form10));
        QVERIFY(log.calls.contains("Chooser.destroy"));
        QVERIFY(!log.calls.contains("Chooser.Unload"));
        // Nothing is created once the program has ended.
        QVERIFY(!registry.show(WindowId::Form10));
    }
};

// QTEST_MAIN creates a full application object, which the widget windows need.
QTEST_MAIN(TestRegistry)
#include "tst_registry.moc"
