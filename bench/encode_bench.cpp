// Drives the encoder object for bench_encoder.sh.
//
//   vantor-encode-bench IN.wav OUT.mp3 [--rate HZ] [--bitrate BITS]
//       runs the `encode` command, with a timer on the UI thread that reports
//       the longest wait between its ticks (ui_max_gap_ms) on stderr;
//   vantor-encode-bench --cancel-after MS IN.wav OUT.mp3
//       starts an encoding, destroys the encoder after MS milliseconds and
//       reports how long the destruction took and whether a file was left.
#include "components/componenterror.h"
#include "encoder/lameencoder.h"
#include "commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

int cancelAfter(int milliseconds, const QString &input, const QString &output)
{
    const QDir folder = QFileInfo(output).absoluteDir();
    const QStringList before = folder.entryList(QDir::Files | QDir::Hidden);
    auto encoder = std::make_unique<LameEncoder>();
    encoder->Open(input, output);
    try {
        encoder->Encode();
    } catch (const ComponentError &error) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error.message()));
        return 1;
    }
    QTimer::singleShot(milliseconds, [&] {
        QElapsedTimer clock;
        clock.start();
        encoder.reset();
        const double ms = clock.nsecsElapsed() / 1e6;
        const QStringList after = folder.entryList(QDir::Files | QDir::Hidden);
        std::printf("{\"destroy_ms\":%.2f,\"files_left\":%lld}\n", ms, qlonglong(after.size() - before.size()));
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == QLatin1String("--cancel-after"))
        return cancelAfter(args[1].toInt(), args[2], args[3]);

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    probe.start();
    const int status = runEncode(args, cli::Output{});
    std::fprintf(stderr, "ui_max_gap_ms %lld\n", qlonglong(longestGap));
    return status;
}
