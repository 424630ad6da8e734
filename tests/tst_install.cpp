// Installing into a temporary DESTDIR: the tree a desktop needs, named after
// the application ID, and that the desktop entry, the AppStream metadata and
// the man pages pass their own validators.
#include "core/apptitle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef VANTOR_BUILD_DIR
#error "VANTOR_BUILD_DIR must name the build folder to install from"
#endif
#ifndef VANTOR_CMAKE
#error "VANTOR_CMAKE must name the cmake program"
#endif

namespace {

// The application ID names the desktop entry, the metainfo file and every icon; each size in
// kIconSizes is a hicolor folder of the form NxN, checked both for its file and for that file's
// pixel size.
const QString kId = QString::fromLatin1(kApplicationId);
const QList<int> kIconSizes{16, 24, 32, 48, 64, 128, 256};

// The result of one program run: exitCode stays -1 when the program did not start, did not finish
// in time or did not exit normally, and errors then holds the reason instead of its stderr.
struct Run {
    int exitCode = -1;
    QString out;
    QString errors;
};

Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // Waits up to two minutes; a program that cannot be started also lands here, with its error
    // string in the message.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, {}, QStringLiteral("%1 did not finish: %2").arg(program, process.errorString())};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The installed tree under destDir for the given prefix, or an empty string
// with the reason in failure.
QString install(const QString &destDir, const QString &prefix, QString *failure)
{
    // DESTDIR goes in through the environment, so cmake --install writes under destDir while the
    // prefix stays as given.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), destDir);
    const Run installing = run(
        QStringLiteral(VANTOR_CMAKE),
        {QStringLiteral("--install"), QStringLiteral(VANTOR_BUILD_DIR), QStringLiteral("--prefix"), prefix}, env);
    // Any non-zero code fails, including -1 from run, and the failure holds stdout followed by
    // stderr.
    if (installing.exitCode != 0) {
        *failure = installing.out + installing.errors;
        return {};
    }
    // Plain concatenation: destDir /tmp/x and prefix /usr give /tmp/x/usr, which is why the prefix
    // must begin with a slash.
    return destDir + prefix;
}

QString tool(const char *name)
{
    // Empty when the program is not on PATH; haveTool relies on that.
    return QStandardPaths::findExecutable(QLatin1String(name));
}

QString readText(const QString &path)
{
    QFile file(path);
    // An unopenable file reads as empty text, so the contains checks that follow it fail rather
    // than crash.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_dest;
    // Empty until initTestCase succeeds; every test but prefixIsHonoured reads the tree through
    // it, so the install runs once for the whole class.
    QString m_root; // <DESTDIR>/usr

    // relative must not start with a slash, or the joined path gets a doubled one.
    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

    // Fails the running test when a tool the check needs is missing.
    static bool haveTool(const char *name)
    {
        if (!tool(name).isEmpty())
            return true;
        // qFail only records the failure; callers must return themselves when this gives false.
        QTest::qFail(
            qPrintable(QStringLiteral("%1 is not installed (bash scripts/setup.sh test)").arg(QLatin1String(name))),
            __FILE__, __LINE__);
        return false;
    }

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase skips all the other tests, since none of them has a tree
        // to look at.
        QVERIFY(m_dest.isValid());
        QString failure;
        m_root = install(m_dest.path(), QStringLiteral("/usr"), &failure);
        QVERIFY2(!m_root.isEmpty(), qPrintable(failure));
    }

    void treeHoldsEverything_data()
    {
        QTest::addColumn<QString>("file");
        // Each row names a file relative to the prefix and whether its executable bit must be set.
        QTest::addColumn<bool>("executable");

        QTest::newRow("player") << "bin/mp3vantor32" << true;
        QTest::newRow("companion") << "bin/mp3vantor32-cli" << true;
        // Where the player looks for it, from its own folder.
        QTest::newRow("audio module") << QDir::cleanPath(
            QStringLiteral("bin/" VANTOR_AUDIO_MODULE_DIR "/vantor_audio.so"))
                                      << false;
        QTest::newRow("desktop entry") << "share/applications/" + kId + ".desktop" << false;
        QTest::newRow("metainfo") << "share/metainfo/" + kId + ".metainfo.xml" << false;
        QTest::newRow("svg icon") << "share/icons/hicolor/scalable/apps/" + kId + ".svg" << false;
        QTest::newRow("player man page") << "share/man/man1/mp3vantor32.1.gz" << false;
        QTest::newRow("companion man page") << "share/man/man1/mp3vantor32-cli.1.gz" << false;
        QTest::newRow("bash completion") << "share/bash-completion/completions/mp3vantor32-cli" << false;
        QTest::newRow("zsh completion") << "share/zsh/vendor-completions/_mp3vantor32-cli" << false;
        QTest::newRow("copyright") << "share/doc/mp3vantor32/copyright" << false;
        for (const int size : kIconSizes) {
            const QString name = QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kId);
            // For 48 this row is share/icons/hicolor/48x48/apps/<id>.png, named "48 px icon".
            QTest::newRow(qPrintable(QStringLiteral("%1 px icon").arg(size))) << name << false;
        }
    }

    void treeHoldsEverything()
    {
        QFETCH(QString, file);
        QFETCH(bool, executable);
        const QFileInfo info(path(file));
        QVERIFY2(info.isFile(), qPrintable(file + QStringLiteral(" is not installed")));
        // A zero-length file counts as missing.
        QVERIFY(info.size() > 0);
        // Compared exactly both ways, so a data file installed with the executable bit set also
        // fails.
        QCOMPARE(info.isExecutable(), executable);
    }

    void iconsHaveTheirFoldersSize()
    {
        for (const int size : kIconSizes) {
            const QImage icon(path(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kId)));
            // QImage is null both when the file is missing and when it cannot be decoded.
            QVERIFY2(!icon.isNull(), qPrintable(QString::number(size)));
            QCOMPARE(icon.size(), QSize(size, size));
        }
    }

    void prefixIsHonoured()
    {
        QTemporaryDir dest;
        QVERIFY(dest.isValid());
        QString failure;
        // A second install of its own, so the shared tree under /usr is left untouched.
        const QString root = install(dest.path(), QStringLiteral("/opt/vantor"), &failure);
        QVERIFY2(!root.isEmpty(), qPrintable(failure));
        QVERIFY(QFileInfo(root + QStringLiteral("/bin/mp3vantor32")).isExecutable());
        QVERIFY(QFileInfo(root + QStringLiteral("/share/applications/") + kId + QStringLiteral(".desktop")).isFile());
        // Nothing outside the prefix.
        QCOMPARE(QDir(dest.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("opt")});
    }

    void desktopEntryIsValid()
    {
        if (!haveTool("desktop-file-validate"))
            return;
        const QString entry = path(QStringLiteral("share/applications/") + kId + QStringLiteral(".desktop"));
        const Run check = run(tool("desktop-file-validate"), {entry});
        // The validator must exit 0 and print nothing at all, so even its hints fail the test.
        QVERIFY2(check.exitCode == 0 && check.out.isEmpty() && check.errors.isEmpty(),
                 qPrintable(check.out + check.errors));

        // Each expected key must be a whole line, not part of a longer one.
        const QStringList lines = readText(entry).split(QLatin1Char('\n'));
        for (const QString &expected :
             {QStringLiteral("Name=MP3 Vantor32"), QStringLiteral("Exec=mp3vantor32"), QStringLiteral("Icon=") + kId,
              QStringLiteral("Categories=AudioVideo;Audio;Player;")})
            QVERIFY2(lines.contains(expected), qPrintable(expected));
    }

    void metainfoIsValid()
    {
        if (!haveTool("appstreamcli"))
            return;
        const QString metainfo = path(QStringLiteral("share/metainfo/") + kId + QStringLiteral(".metainfo.xml"));
        const Run check = run(tool("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.errors));
        // Errors and warnings both fail; informational and pedantic notes pass.
        static const QRegularExpression problem(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption);
        QVERIFY2(!problem.match(check.out + check.errors).hasMatch(), qPrintable(check.out + check.errors));

        const QString text = readText(metainfo);
        QVERIFY(text.contains(QStringLiteral("<id>") + kId + QStringLiteral("</id>")));
        QVERIFY(text.contains(QStringLiteral("<launchable type=\"desktop-id\">") + kId
                              + QStringLiteral(".desktop</launchable>")));
        // The newest release is this version.
        QVERIFY(text.contains(QStringLiteral("<release version=\"" VANTOR_VERSION "\"")));
    }

    void manPagesRenderWithoutWarnings_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("player") << "mp3vantor32";
        QTest::newRow("companion") << "mp3vantor32-cli";
    }

    void manPagesRenderWithoutWarnings()
    {
        QFETCH(QString, page);
        if (!haveTool("man"))
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed width keeps the rendering the same on any terminal.
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
        env.remove(QStringLiteral("MANPAGER"));
        // Without a pager of its own, man writes straight to stdout through cat instead of waiting
        // for input.
        env.insert(QStringLiteral("PAGER"), QStringLiteral("cat"));
        const QString file = path(QStringLiteral("share/man/man1/%1.1.gz").arg(page));
        // --warnings makes the formatter report its warnings on stderr, and any stderr output
        // fails the test; -l reads the given file rather than searching the manual path.
        const Run render = run(tool("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"), file}, env);
        QVERIFY2(render.exitCode == 0, qPrintable(render.errors));
        QVERIFY2(render.errors.isEmpty(), qPrintable(render.errors));
        // The last section checked is the page footer, which must carry this build's version.
        for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "MP3 Vantor32 " VANTOR_VERSION})
            QVERIFY2(render.out.contains(QLatin1String(section)), section);
    }

    // Every command and option the companion's own help names is in its man page.
    void companionManPageCoversTheHelp()
    {
        if (!haveTool("man"))
            return;
        const Run help = run(path(QStringLiteral("bin/mp3vantor32-cli")), {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        // An option is a dash run not preceded by a word character or dash: in "re-encode" nothing
        // after "re" matches, while "--out-dir" is captured whole.
        static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[a-z][a-z-]*)"));
        QStringList named;
        for (auto m = option.globalMatch(help.out); m.hasNext();)
            named << m.next().captured(1);
        // Commands are words following the program name at the start of a usage line.
        static const QRegularExpression command(QStringLiteral("^\\s*mp3vantor32-cli (\\w+)"),
                                                QRegularExpression::MultilineOption);
        for (auto m = command.globalMatch(help.out); m.hasNext();)
            named << m.next().captured(1);
        named.removeDuplicates();
        // Fewer than four names means the help text was not parsed as expected, which would make
        // the coverage check pass vacuously.
        QVERIFY2(named.size() >= 4, qPrintable(help.out));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A wide page wraps less, so fewer options are split across lines.
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("200"));
        const Run page = run(tool("man"),
                             {QStringLiteral("-l"), path(QStringLiteral("share/man/man1/mp3vantor32-cli.1.gz"))}, env);
        QCOMPARE(page.exitCode, 0);
        // man writes hyphens in options as they are; words may be spread by justification.
        const QString text = page.out.simplified();
        for (const QString &word : named)
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("(?<![\\w-])") + QRegularExpression::escape(word)
                                                      + QStringLiteral("(?![\\w-])"))),
                     qPrintable(word + QStringLiteral(" is not in the man page")));
    }
};

// Only processes, files and QImage are used, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
