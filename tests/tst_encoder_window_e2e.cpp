// The encoder window with the real encoder, driven with the mouse as a person
// does: the bitrate the lists and option buttons leave in force is the one the
// MP3 file is written at, as libmpg123 reads it back.
#include "conversion/form11.h"
#include "support/scriptedfactory.h"
#include "support/testaudio.h"
#include "support/windowfixture.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

class TestEncoderWindowEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void bitRateOfTheLastListClickIsWritten_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("kbps");
        // 64 KBits, the 112 KBits option button, 64 KBits again.
        QTest::newRow("64, option 112, 64") << QList<int>{1, -5, 1} << 64;
        // The option button, as chosen, also writes its bitrate.
        QTest::newRow("64, option 112") << QList<int>{1, -5} << 112;
    }

    void bitRateOfTheLastListClickIsWritten()
    {
        QFETCH(QList<int>, rows);
        QFETCH(int, kbps);
        QTemporaryDir dir;
        const QString wav = dir.filePath("tone.wav");
        const QString mp3 = dir.filePath("tone.mp3");
        QVERIFY(testaudio::writeSineWav(wav, 44100, 2, 1.0));

        BasicWindowFixture<ScriptedFactory> f;
        auto *form = f.show<Form11>(WindowId::Form11);
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        f.factory.choosers.at(0)->answers = {wav};
        f.factory.choosers.at(1)->answers = {mp3};
        form->Command5->click();
        form->Command6->click();

        clickRow(form->List1, 1); // 44,100 Khz
        for (int row : rows) {
            if (row >= 0) {
                clickRow(form->List2, row);
            } else {
                auto *option = form->findChild<QRadioButton *>(QStringLiteral("Option%1").arg(-row));
                QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(8, option->height() / 2));
                QVERIFY(option->isChecked());
            }
        }
        QTest::mouseClick(form->Command2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mp3), 20000);
        QTRY_VERIFY(form->Text3->text().startsWith("100 %"));

        const testaudio::Reference reference = testaudio::referenceDecode(mp3);
        QVERIFY(reference.ok);
        QVERIFY(reference.frames > 30);
        QCOMPARE(reference.meanBitrate, double(kbps));
    }
};

QTEST_MAIN(TestEncoderWindowEndToEnd)
#include "tst_encoder_window_e2e.moc"
