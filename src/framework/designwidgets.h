#pragma once

#include <Qt>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QListWidget>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QWidget;

// Builders for the standard controls of the dialog-style windows, placed and
// styled as their designs give them.
namespace design {

QLabel *label(QWidget *parent, const QString &name, const QString &text, QRect place, const QFont &font,
              QColor color = QColor());
QPushButton *button(QWidget *parent, const QString &name, const QString &text, QRect place,
                    const QFont &font = QFont());
QGroupBox *frame(QWidget *parent, const QString &name, const QString &title, QRect place, const QFont &font);
// A read-only display: takes neither focus nor typing.
QLineEdit *display(QWidget *parent, const QString &name, QRect place);
// Sets a display's text, shown from its beginning as a text box shows it.
void setDisplayText(QLineEdit *display, const QString &text);
// A list box allowing one selection. Click is raised on every press of the
// mouse on a row, the selected one too, and on every move of the selection by
// the keyboard; a routine bound to it reads the selected row.
class ListBox final : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

    // The selected row, or -1.
    int selectedRow() const;

signals:
    void Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    int m_pressedRow = -1;
};

// A list box allowing one selection, with nothing selected.
ListBox *listBox(QWidget *parent, const QString &name, const QStringList &entries, QRect place);
// An option button; those with the same parent form one group.
QRadioButton *option(QWidget *parent, const QString &name, const QString &text, QRect place,
                     const QFont &font = QFont());
// A line between two points given in twips, `thickness` pixels wide, in `color`
// or else the window text colour.
QWidget *line(QWidget *parent, const QString &name, QPoint fromTwips, QPoint toTwips, int thickness,
              QColor color = QColor());

// A scroll bar with the keys of a standard scroll bar: Left and Up move it one
// small change toward its minimum, Right and Down toward its maximum, Page Up
// and Page Down one large change, Home and End to either end. A vertical bar's
// value grows downward. A dragged thumb changes the value once, when released.
QScrollBar *scrollBar(QWidget *parent, const QString &name, Qt::Orientation orientation, QRect place, int minimum,
                      int maximum, int smallChange, int largeChange, int value);

// The 16-colour icon of the tray and the conversion windows.
QIcon trayIcon();

} // namespace design
