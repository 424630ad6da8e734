#include "encode_command.h"

#include "components/componenterror.h"
#include "encoder/lameencoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: encode IN.wav OUT.mp3 [--rate 32000|44100|48000] [--bitrate BITS]\n";

int usageError(const QString &problem)
{
    std::fprintf(stderr, "encode: %s\n%s", qUtf8Printable(problem), kUsage);
    return 2;
}

struct Options {
    QString input;
    QString output;
    std::optional<int> rate;
    std::optional<int> bitRate;
};

// Parses the words; answers an empty string or what is wrong with them.
QString parse(const QStringList &args, Options *options)
{
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        QString word = args[i];
        QString value;
        bool hasValue = false;
        if (word.startsWith(QLatin1String("--")) && word.contains('=')) {
            value = word.section('=', 1);
            word = word.section('=', 0, 0);
            hasValue = true;
        }
        if (word == QLatin1String("--rate") || word == QLatin1String("--bitrate")) {
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return QStringLiteral("%1 needs a value").arg(word);
                value = args[++i];
            }
            bool ok = false;
            const int number = value.toInt(&ok);
            if (word == QLatin1String("--rate")) {
                if (!ok || (number != 32000 && number != 44100 && number != 48000))
                    return QStringLiteral("--rate takes 32000, 44100 or 48000, not \"%1\"").arg(value);
                options->rate = number;
            } else {
                if (!ok || number < 1000)
                    return QStringLiteral("--bitrate takes bits per second, such as 128000, not \"%1\"").arg(value);
                options->bitRate = number;
            }
        } else if (word.startsWith(QLatin1Char('-')) && word.size() > 1) {
            return QStringLiteral("unknown option \"%1\"").arg(word);
        } else {
            positional << args[i];
        }
    }
    if (positional.size() != 2)
        return QStringLiteral("expected an input WAV file and an output MP3 file");
    options->input = positional[0];
    options->output = positional[1];
    return {};
}

void drawProgress(qint32 done, qint32 total)
{
    constexpr int width = 30;
    const double part = total > 0 ? std::clamp(double(done) / total, 0.0, 1.0) : 0.0;
    const int filled = int(part * width);
    std::fprintf(stderr, "\r[%s%s] %3d%%  %d/%d frames", QByteArray(filled, '#').constData(),
                 QByteArray(width - filled, '.').constData(), int(part * 100), done, total);
    std::fflush(stderr);
}

int encode(const Options &options)
{
    const bool showProgress = ::isatty(STDERR_FILENO) == 1;
    LameEncoder encoder;
    if (options.rate)
        encoder.setSampleRate(*options.rate);
    if (options.bitRate)
        encoder.setBitRate(*options.bitRate);
    encoder.Open(options.input, options.output);

    QEventLoop loop;
    QString failure;
    qint32 frames = -1;
    QObject::connect(&encoder, &Encoder::EncodeProgress, &loop, [&](qint32 done) {
        const qint32 total = encoder.GetFrameCount();
        if (showProgress)
            drawProgress(done, total);
        if (done == total) {
            frames = done;
            loop.quit();
        }
    });
    QObject::connect(&encoder, &Encoder::ErrorOccurred, &loop, [&](const QString &message) {
        failure = message;
        loop.quit();
    });

    QElapsedTimer clock;
    clock.start();
    try {
        encoder.Encode();
    } catch (const ComponentError &error) {
        std::fprintf(stderr, "encode: %s\n", qUtf8Printable(error.message()));
        return 1;
    }
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (showProgress)
        std::fputc('\n', stderr);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "encode: %s\n", qUtf8Printable(failure));
        return 1;
    }

    const QJsonObject summary{
        {"command", "encode"},
        {"input", QFileInfo(options.input).absoluteFilePath()},
        {"output", QFileInfo(options.output).absoluteFilePath()},
        {"sampleRate", encoder.outputSampleRate()},
        {"bitRate", encoder.outputBitRate()},
        {"frames", frames},
        {"seconds", qRound(seconds * 1000) / 1000.0},
    };
    std::fprintf(stdout, "%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

int runEncodeCommand(const QStringList &args)
{
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options;
    const QString problem = parse(args, &options);
    if (!problem.isEmpty())
        return usageError(problem);

    std::unique_ptr<QCoreApplication> ownApp;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "mp3vantor32-cli";
        static char *argv[] = {name, nullptr};
        ownApp = std::make_unique<QCoreApplication>(argc, argv);
    }
    return encode(options);
}
