// The reference for start-up and memory: a bare Qt Widgets window, one
// fixed-size label, the size of the player's window.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("MP3 Vantor32"));
    label.setWindowTitle(QStringLiteral("bare"));
    label.setFixedSize(304, 129);
    label.show();
    return app.exec();
}
