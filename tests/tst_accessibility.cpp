// What a screen reader sees of the main window against fake components: the
// pictures as push buttons named by their tooltips whose press action runs the
// same routine as a mouse click, the volume bars' names, and the value labels'
// names beside their captions.
#include "player/picturecontrol.h"
#include "support/windowfixture.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

QAccessibleInterface *accessibleOf(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

enum class Way { Mouse, PressAction };

// Acts on one picture of a fresh main window and answers what became of it:
// the component calls in order, then the state of the windows.
QStringList outcomeOf(const QString &pictureName, Way way)
{
    MainWindowFixture f;
    f.chooser().answers = {QStringLiteral("/music/a.mp3")};
    QSignalSpy ended(&f.registry, &WindowRegistry::programEnded);
    auto *picture = f.form->findChild<PictureControl *>(pictureName);
    if (!picture)
        return {QStringLiteral("no picture ") + pictureName};
    f.factory.log.clear();

    if (way == Way::Mouse) {
        QTest::mouseClick(picture, Qt::LeftButton, {}, picture->rect().center());
    } else {
        QAccessibleActionInterface *actions = accessibleOf(picture)->actionInterface();
        if (!actions)
            return {QStringLiteral("no action interface")};
        actions->doAction(QAccessibleActionInterface::pressAction());
    }
    flushDeletes();

    QStringList outcome = f.factory.log.calls;
    Form1 *form = f.registry.loadedAs<Form1>(WindowId::Form1);
    outcome << QStringLiteral("main window %1")
                   .arg(!form                     ? "unloaded"
                            : !form->isVisible()  ? "hidden"
                            : form->isMinimized() ? "minimised"
                                                  : "shown");
    outcome << QStringLiteral("chooser %1").arg(f.registry.loaded(WindowId::Form10) ? "loaded" : "not loaded");
    outcome << QStringLiteral("program ended %1 times").arg(ended.count());
    return outcome;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // Every picture with a routine; their tooltip texts are checked with the window's layout.
    void picturesArePushButtons_data()
    {
        QTest::addColumn<QString>("picture");
        for (int i = 1; i <= 9; ++i)
            QTest::newRow(qPrintable(QStringLiteral("Image%1").arg(i))) << QStringLiteral("Image%1").arg(i);
    }

    void picturesArePushButtons()
    {
        QFETCH(QString, picture);
        MainWindowFixture f;
        auto *control = f.form->findChild<PictureControl *>(picture);
        QVERIFY(control);
        QVERIFY(!control->toolTip().isEmpty());
        QAccessibleInterface *accessible = accessibleOf(control);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), control->toolTip());
        QVERIFY(accessible->actionInterface());
        QCOMPARE(accessible->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
        // Reachable from the window, as a screen reader walks it.
        QCOMPARE(accessible->parent()->object(), f.form);
    }

    // The press action and a mouse click make the same calls in the same order
    // and leave the windows alike.
    void pressingIsClicking_data() { picturesArePushButtons_data(); }

    void pressingIsClicking()
    {
        QFETCH(QString, picture);
        const QStringList clicked = outcomeOf(picture, Way::Mouse);
        const QStringList pressed = outcomeOf(picture, Way::PressAction);
        QCOMPARE(pressed, clicked);
        // Every picture does something a user can see or hear.
        const QStringList untouched{"main window shown", "chooser not loaded", "program ended 0 times"};
        QVERIFY2(clicked != untouched, qPrintable(clicked.join(QStringLiteral(", "))));
    }

    void pressRunsTheRoutineOnce()
    {
        const QStringList pressed = outcomeOf(QStringLiteral("Image1"), Way::PressAction);
        QCOMPARE(pressed.filter(QStringLiteral("Mp3Play1.Play")).size(), 1);
    }

    void decorationsAreNotButtons()
    {
        MainWindowFixture f;
        for (const char *name : {"Image10", "Image11", "Image12", "Image13"}) {
            auto *control = f.form->findChild<PictureControl *>(QLatin1String(name));
            QVERIFY2(control, name);
            QAccessibleInterface *accessible = accessibleOf(control);
            QCOMPARE(accessible->role(), QAccessible::Graphic);
            QVERIFY(!accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
    }

    void volumeBarsAreNamed()
    {
        MainWindowFixture f;
        QAccessibleInterface *inView = accessibleOf(f.form->HScroll1);
        QAccessibleInterface *outOfView = accessibleOf(f.form->VScroll1);
        QCOMPARE(inView->role(), QAccessible::ScrollBar);
        QCOMPARE(inView->text(QAccessible::Name), QString("Volume"));
        QCOMPARE(outOfView->text(QAccessible::Name), QString("Volume (second control)"));
        QCOMPARE(inView->valueInterface()->currentValue().toInt(), 75);
    }

    void labelsKeepTheirCaptionsReadable_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption"); // after loading a track and pressing Play

        // clang-format off
        QTest::newRow("position") << "Label10" << "Play Position" << "0000";
        QTest::newRow("sample frequency") << "Label4" << "MPEG Sample Frequency" << "44";
        QTest::newRow("bitrate") << "Label9" << "Bitrate" << "128";
        QTest::newRow("volume level") << "Label2" << "Volume Level" << "60";
        // clang-format on
    }

    void labelsKeepTheirCaptionsReadable()
    {
        QFETCH(QString, label);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        MainWindowFixture f;
        auto *control = f.form->findChild<QLabel *>(label);
        QVERIFY(control);
        const QString toolTip = control->toolTip();

        f.form->Image1_Click();
        f.form->HScroll1->setValue(60);
        QCOMPARE(control->text(), caption);

        QAccessibleInterface *accessible = accessibleOf(control);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QCOMPARE(accessible->text(QAccessible::Value), caption);
        QAccessibleTextInterface *text = accessible->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), caption.size());
        QCOMPARE(text->text(0, text->characterCount()), caption);
        // Read live: a new caption is what is read next.
        control->setText(QStringLiteral("12345"));
        QCOMPARE(text->text(0, text->characterCount()), QString("12345"));
        // Nothing a sighted user sees changed.
        QCOMPARE(control->toolTip(), toolTip);
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
