#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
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
// A list box allowing one selection, with nothing selected.
QListWidget *listBox(QWidget *parent, const QString &name, const QStringList &entries, QRect place);
// An option button; those with the same parent form one group.
QRadioButton *option(QWidget *parent, const QString &name, const QString &text, QRect place,
                     const QFont &font = QFont());
// A line between two points given in twips, `thickness` pixels wide, in `color`
// or else the window text colour.
QWidget *line(QWidget *parent, const QString &name, QPoint fromTwips, QPoint toTwips, int thickness,
              QColor color = QColor());

// The 16-colour icon of the tray and the conversion windows.
QIcon trayIcon();

} // namespace design
