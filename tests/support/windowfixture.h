#pragma once

// The windows shown through the window registry, over fake components or over
// the real ones with scripted file choosers, and what window tests ask of Qt:
// a control's place, the next Tab stop, a list row clicked, windows deleted.
#include "framework/windowregistry.h"
#include "app/windows.h"
#include "fakes/fakes.h"
#include "player/form1.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QTest>

// Every window registered over `Factory`; none shown yet.
template <class Factory> struct BasicWindowFixture {
    Factory factory;
    WindowRegistry registry{factory};

    BasicWindowFixture() { registerWindows(registry); }
    BasicWindowFixture(const BasicWindowFixture &) = delete;
    BasicWindowFixture &operator=(const BasicWindowFixture &) = delete;

    template <class Window> Window *show(WindowId id) { return qobject_cast<Window *>(registry.show(id)); }
    QStringList calls() const { return factory.log.calls; }
};

// Every window registered over the fake factory.
using WindowFixture = BasicWindowFixture<FakeFactory>;

// The main window shown.
struct MainWindowFixture : WindowFixture {
    Form1 *form = show<Form1>(WindowId::Form1);

    FakeEngine &engine() { return *factory.engine; }
    FakeFileChooser &chooser() { return *factory.choosers.first(); }
};

// The next widget in the focus chain that Tab stops at.
inline QWidget *nextTabStop(QWidget *from)
{
    QWidget *w = from->nextInFocusChain();
    while (w != from && !(w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)))
        w = w->nextInFocusChain();
    return w;
}

// The control of `window` named `name` stands at `rect`.
inline void verifyPlace(const QWidget *window, const QString &name, const QRect &rect)
{
    auto *control = window->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->geometry(), rect);
}

// A place given in twips, 15 to a pixel, in pixels.
inline QRect fromTwips(const QRect &twips)
{
    return QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
}

// Clicks a list row as the user does.
inline void clickRow(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// Deletes what deleteLater() left, as the event loop would.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
