// A Qt plugin that drives the player program from inside, as a user would:
// loaded into the unchanged program with QT_QPA_GENERIC_PLUGINS=vantordriver,
// it opens the MP3-to-WAV converter, chooses VANTOR_DRIVE_MP3 and
// VANTOR_DRIVE_WAV in its file dialogs and starts the decoding. Every message
// box it sees after that is printed on stderr ("message: ...") and closed, so
// that a test can read how the conversion ended.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace {

QWidget *shownWindow(const QString &name)
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() == name)
            return window;
    return nullptr;
}

template <class T> T *shownOf()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<T *>(window); found && found->isVisible())
            return found;
    return nullptr;
}

void click(QWidget *control)
{
    if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        // Queued: the click may open a modal dialog, whose loop must not run inside this timer.
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        return;
    }
    const QPointF centre = QRectF(control->rect()).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, centre, control->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &event);
    }
}

QWidget *child(QWidget *window, const char *name)
{
    return window ? window->findChild<QWidget *>(QLatin1String(name)) : nullptr;
}

class Driver : public QObject {
public:
    Driver()
    {
        m_files = {qEnvironmentVariable("VANTOR_DRIVE_MP3"), qEnvironmentVariable("VANTOR_DRIVE_WAV")};
        connect(&m_timer, &QTimer::timeout, this, &Driver::step);
        m_timer.start(50);
    }

private:
    void step()
    {
        if (m_stage != m_reported) {
            std::fprintf(stderr, "driver: step %d\n", m_stage);
            m_reported = m_stage;
        }
        QFileDialog *dialog = shownOf<QFileDialog>();
        QMessageBox *box = shownOf<QMessageBox>();
        QWidget *converter = shownWindow(QStringLiteral("Form5"));
        switch (m_stage) {
        case 0: // the main window's "Options"
            if (QWidget *control = child(shownWindow(QStringLiteral("Form1")), "Image9")) {
                click(control);
                ++m_stage;
            }
            return;
        case 1: // "MP3-to-WAV"
            if (QWidget *control = child(shownWindow(QStringLiteral("Form10")), "Command1")) {
                click(control);
                ++m_stage;
            }
            return;
        case 2: // "Select MP3 File", then "Select Output WAV"
        case 4:
            if (converter && !dialog) {
                click(child(converter, m_stage == 2 ? "Command5" : "Command6"));
                ++m_stage;
            }
            return;
        case 3:
        case 5:
            // The name is typed as a user types it; the dialog's own selection
            // may still be loading the folder. Until the dialog has gone.
            if (dialog) {
                m_dialogSeen = true;
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(m_files[m_stage == 3 ? 0 : 1]);
                QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
            } else if (m_dialogSeen) {
                m_dialogSeen = false;
                ++m_stage;
            }
            return;
        case 6: // "Decode MP3"
            if (converter && !dialog) {
                click(child(converter, "Command1"));
                ++m_stage;
            }
            return;
        default: // the note before the decoding starts, then whatever the program says
            if (box && box != m_closing) {
                std::fprintf(stderr, "message: %s\n", qPrintable(box->text()));
                std::fflush(stderr);
                m_closing = box;
                QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
            }
            return;
        }
    }

    QTimer m_timer;
    QStringList m_files;
    int m_stage = 0;
    int m_reported = -1;
    bool m_dialogSeen = false;
    QPointer<QMessageBox> m_closing;
};

} // namespace

class PlayerDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "playerdriver.json")
public:
    QObject *create(const QString &, const QString &) override { return new Driver; }
};

#include "playerdriver.moc"
