#include "apptitle.h"
#include "engine/soundidentity.h"
#include "fonts.h"
#include "realfactory.h"
#include "windowregistry.h"
#include "windows.h"

#include <QApplication>
#include <QEvent>

int main(int argc, char *argv[])
{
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

    if (!registry.show(WindowId::Form1))
        return 1;
    const int status = app.exec();
    // The windows closed at the end are deleted here, so that their components
    // stop and join their threads before the program returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
