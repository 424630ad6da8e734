#include "core/apptitle.h"
#include "core/soundidentity.h"
#include "framework/fonts.h"
#include "core/terminationsignals.h"
#include "realfactory.h"
#include "framework/windowregistry.h"
#include "windows.h"

#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

namespace {

// Closes the program as the main window's close picture does. A modal dialog
// open at that moment runs an event loop of its own inside the routine that
// opened it, and that routine's window must outlive it: the dialog is closed
// first, and the program closes once the routine has returned.
void closeProgram(WindowRegistry &registry)
{
    if (QWidget *modal = QApplication::activeModalWidget())
        modal->close();
    if (QThread::currentThread()->loopLevel() > 1) {
        QTimer::singleShot(10, &registry, [&registry] { closeProgram(registry); });
        return;
    }
    if (registry.loaded(WindowId::Form1))
        registry.unload(WindowId::Form1);
    else
        registry.endProgram();
}

} // namespace

int main(int argc, char *argv[])
{
    // First: a write past the file size limit, or into a pipe whose reader
    // has gone, then fails (EFBIG, EPIPE) and is reported as any failed write,
    // instead of ending the program.
    TerminationSignals::install({});
    // On X11, Qt hands each repaint to the server through shared memory and
    // then waits for the server before it paints again: a round trip for every
    // step of the marquee. The window is small, so sending its pixels costs less.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("MP3 Vantor32"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    SoundIdentity::set(QString::fromLatin1(kAppTitle), QString::fromLatin1(kApplicationId));
    // The main window hides itself in the tray; the program ends only when it unloads.
    app.setQuitOnLastWindowClosed(false);
    Fonts::install();

    RealComponentFactory factory;
    WindowRegistry registry(factory);
    registerWindows(registry);
    QObject::connect(&registry, &WindowRegistry::programEnded, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Asked to end (Ctrl+C, kill, the terminal closing): the program closes as
    // when the user clicks the main window's close picture, so conversions are
    // cancelled and their temporary files removed.
    TerminationSignals endRequests;
    QObject::connect(&endRequests, &TerminationSignals::received, &registry, [&registry] { closeProgram(registry); });

    if (!registry.show(WindowId::Form1))
        return 1;
    const int status = app.exec();
    // The windows closed at the end are deleted here, so that their components
    // stop and join their threads before the program returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
