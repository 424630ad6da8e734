// A Qt plugin that lets a test act inside the unchanged player program where
// its input devices cannot reach (a headless compositor has no pointer):
// loaded with QT_QPA_GENERIC_PLUGINS=vantorcommands, it reads one command a
// line on standard input and answers each with one line on standard output,
// beginning "driver: ".
//   click WINDOW CONTROL   presses and releases the left button on a control
//   maximise WINDOW        what the title bar's maximise button does
//   state WINDOW           "visible=1 minimised=0 maximised=0 size=304x129"
//   maximised WINDOW       how many times the compositor has maximised it
//   open PATH              types PATH into the file dialog shown and accepts it
// WINDOW and CONTROL are object names (Form1, Image3); WINDOW may also be the
// class of a window shown (QMessageBox).
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QHash>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace {

// The window of that object name, or the one shown of that class.
QWidget *topLevel(const QString &name)
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->objectName() == name)
            return window;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && QLatin1String(window->metaObject()->className()) == name)
            return window;
    return nullptr;
}

// Queued, after the answer: the click may open a modal dialog, whose loop
// runs until the dialog closes.
void click(QWidget *control)
{
    if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        return;
    }
    QPointer<QWidget> target(control);
    QMetaObject::invokeMethod(
        control,
        [target] {
            const QPointF centre = QRectF(target->rect()).center();
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                if (!target)
                    return;
                QMouseEvent event(type, centre, target->mapToGlobal(centre), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(target, &event);
            }
        },
        Qt::QueuedConnection);
}

class Commands : public QObject {
public:
    Commands() : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, &Commands::readInput);
        qApp->installEventFilter(this);
    }

    // States the window system reports, as the program's windows see them.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange && event->spontaneous() && watched->isWindowType()
            && (static_cast<QWindow *>(watched)->windowStates() & Qt::WindowMaximized))
            ++m_maximised[watched];
        return false;
    }

private:
    void readInput()
    {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            m_input.setEnabled(false);
            return;
        }
        m_pending.append(chunk, got);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            // Run from the event loop, not inside this handler.
            QMetaObject::invokeMethod(
                this, [this, line] { answer(run(line)); }, Qt::QueuedConnection);
        }
    }

    static void answer(const QString &text)
    {
        std::fprintf(stdout, "driver: %s\n", qPrintable(text));
        std::fflush(stdout);
    }

    QString run(const QString &line)
    {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        QWidget *window = topLevel(rest.section(QLatin1Char(' '), 0, 0));
        if (verb == QLatin1String("open")) {
            for (QWidget *shown : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QFileDialog *>(shown); dialog && dialog->isVisible()) {
                    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                        name->setText(rest);
                    QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
                    return QStringLiteral("ok");
                }
            return QStringLiteral("error: no file dialog");
        }
        if (!window)
            return QStringLiteral("error: no window ") + rest;
        if (verb == QLatin1String("click")) {
            auto *control = window->findChild<QWidget *>(rest.section(QLatin1Char(' '), 1, 1));
            if (!control)
                return QStringLiteral("error: no control ") + rest;
            click(control);
            return QStringLiteral("ok");
        }
        if (verb == QLatin1String("maximise")) {
            QWindow *handle = window->windowHandle();
            if (!handle)
                return QStringLiteral("error: not shown");
            handle->setWindowStates(handle->windowStates() ^ Qt::WindowMaximized);
            return QStringLiteral("ok");
        }
        if (verb == QLatin1String("maximised"))
            return QString::number(m_maximised.value(window->windowHandle()));
        if (verb == QLatin1String("state")) {
            const Qt::WindowStates states = window->windowHandle() ? window->windowHandle()->windowStates()
                                                                   : window->windowState();
            return QStringLiteral("visible=%1 minimised=%2 maximised=%3 size=%4x%5")
                .arg(int(window->isVisible()))
                .arg(int(bool(states & Qt::WindowMinimized)))
                .arg(int(bool(states & Qt::WindowMaximized)))
                .arg(window->width())
                .arg(window->height());
        }
        return QStringLiteral("error: unknown command ") + verb;
    }

    QSocketNotifier m_input;
    QByteArray m_pending;
    QHash<QObject *, int> m_maximised;
};

} // namespace

class CommandDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "commanddriver.json")
public:
    QObject *create(const QString &, const QString &) override { return new Commands; }
};

#include "commanddriver.moc"
