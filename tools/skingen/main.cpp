// vantor-skingen OUTDIR
//
// Draws the skin, the control pictures and the icons of MP3 Vantor32 and
// writes them as PNG files into OUTDIR, together with assets.qrc listing them.
// Every picture is drawn at 1x, 1.5x, 2x and 3x of its size from the same
// geometry, for screens of those device pixel ratios: "skin.png" beside
// "skin@1.5x.png", "skin@2x.png" and "skin@3x.png".
// The output depends only on this code and the DejaVu font files: running it
// again reproduces every file byte for byte.

#include "appicons.h"
#include "buttons.h"
#include "icons.h"
#include "lettering.h"
#include "skin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Picture {
    const char *fileName;
    std::function<QImage(double scale)> draw;
};

// The device pixel ratios every picture is drawn for, and the suffix that
// names each drawing.
struct Scale {
    double ratio;
    const char *suffix;
};
constexpr Scale kScales[] = {{1.0, ""}, {1.5, "@1.5x"}, {2.0, "@2x"}, {3.0, "@3x"}};

QString scaledName(const Picture &picture, const Scale &scale)
{
    QString name = QLatin1String(picture.fileName);
    return name.insert(name.lastIndexOf(QLatin1Char('.')), QLatin1String(scale.suffix));
}

// Kept in file-name order, which is also the order of assets.qrc.
const std::vector<Picture> &pictures()
{
    static const std::vector<Picture> list{
        {"close.png", Buttons::close},
        {"eject.png", Buttons::eject},
        {"fastforward.png", Buttons::fastForward},
        {"icon-main.png", Icons::mainIcon},
        {"icon-tray.png", Icons::trayIcon},
        {"kbits.png", Buttons::kbits},
        {"khz.png", Buttons::khz},
        {"minimise.png", Buttons::minimise},
        {"options.png", Buttons::options},
        {"pause.png", Buttons::pause},
        {"play.png", Buttons::play},
        {"playing.png", Buttons::playing},
        {"rewind.png", Buttons::rewind},
        {"skin.png", Skin::draw},
        {"stop.png", Buttons::stop},
        {"volume.png", Buttons::volume},
    };
    return list;
}

void fail(const QString &message)
{
    std::fprintf(stderr, "vantor-skingen: %s\n", qPrintable(message));
}

bool writePicture(const QDir &dir, const Picture &picture, const Scale &scale)
{
    const QString name = scaledName(picture, scale);
    const QString path = dir.filePath(name);
    const QImage image = picture.draw(scale.ratio);
    if (image.isNull()) {
        fail(QStringLiteral("could not draw %1").arg(name));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image) || !file.commit()) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
        return false;
    }
    return true;
}

bool writeResourceList(const QDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("assets.qrc"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    QTextStream out(&file);
    out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/assets\">\n";
    for (const Picture &picture : pictures())
        for (const Scale &scale : kScales)
            out << "    <file>" << scaledName(picture, scale) << "</file>\n";
    out << "</qresource>\n</RCC>\n";
    out.flush();
    if (!file.commit()) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The pictures are drawn off screen; no window is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    // vantor-skingen --app-icons OUTDIR APPLICATION_ID: the desktop's icons, in
    // the folders of the hicolor theme.
    if (args.size() == 4 && args.at(1) == QLatin1String("--app-icons")) {
        QString error;
        if (AppIcons::write(args.at(2), args.at(3), &error))
            return 0;
        fail(error);
        return 1;
    }
    if (args.size() != 2) {
        std::fprintf(stderr,
                     "usage: vantor-skingen OUTDIR\n"
                     "       vantor-skingen --app-icons OUTDIR APPLICATION_ID\n");
        return 2;
    }
    const QString outDir = args.at(1);
    if (QFileInfo(outDir).exists() && !QFileInfo(outDir).isDir()) {
        fail(QStringLiteral("%1 is not a folder").arg(outDir));
        return 1;
    }
    if (!QDir().mkpath(outDir)) {
        fail(QStringLiteral("cannot create %1").arg(outDir));
        return 1;
    }

    QString error;
    if (!Lettering::load(&error)) {
        fail(error);
        return 1;
    }

    const QDir dir(outDir);
    for (const Picture &picture : pictures()) {
        for (const Scale &scale : kScales) {
            if (!writePicture(dir, picture, scale))
                return 1;
        }
    }
    return writeResourceList(dir) ? 0 : 1;
}
