/*
 * Builds the controls that the forms place by absolute geometry: each factory makes one widget
 * under `parent`, gives it an object name, and sets its place, font and focus policy. Two private
 * classes stand behind line() and scrollBar(): a rectangle filled in the palette's WindowText
 * colour, and a scroll bar whose keys follow its own direction. ListBox turns selection changes by
 * key, press and drag into one Click signal.
 */
#include "framework/designwidgets.h"

#include "framework/pictures.h"
#include "framework/twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollBar>

namespace {

// Fills its whole rectangle with WindowText, so a widget one or a few pixels thick draws as a
// line.
class LineWidget final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), palette().color(QPalette::WindowText)); }
};

// Qt's scroll bars turn some keys around (their key controls are inverted by
// default, and the arrow keys follow the layout direction); this one answers
// every key by the bar's own direction.
class KeyedScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    // A key with no action, or any key with Ctrl, Alt or Meta, goes to QScrollBar's own handling;
    // every other key acts here and is consumed.
    void keyPressEvent(QKeyEvent *event) override
    {
        const SliderAction action = actionFor(event->key());
        if (action == SliderNoAction
            || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            QScrollBar::keyPressEvent(event);
            return;
        }
        triggerAction(action);
        event->accept();
    }

private:
    // Up and Left always step toward the minimum and Down and Right toward the maximum, whatever
    // the layout direction; Page Up and Page Down step by the page, Home and End jump to the ends.
    static SliderAction actionFor(int key)
    {
        switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            return SliderSingleStepSub;
        case Qt::Key_Right:
        case Qt::Key_Down:
            return SliderSingleStepAdd;
        case Qt::Key_PageUp:
            return SliderPageStepSub;
        case Qt::Key_PageDown:
            return SliderPageStepAdd;
        case Qt::Key_Home:
            return SliderToMinimum;
        case Qt::Key_End:
            return SliderToMaximum;
        default:
            return SliderNoAction;
        }
    }
};

} // namespace

namespace design {

// An invalid `color` keeps the inherited text colour; plain text format shows any markup in `text`
// as typed.
QLabel *label(QWidget *parent, const QString &name, const QString &text, QRect place, const QFont &font, QColor color)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(place);
    l->setFont(font);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (color.isValid()) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, color);
        l->setPalette(pal);
    }
    return l;
}

// A default-constructed QFont means inherit the parent's font, so only a different font is set.
QPushButton *button(QWidget *parent, const QString &name, const QString &text, QRect place, const QFont &font)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(place);
    if (font != QFont())
        b->setFont(font);
    b->setAutoDefault(true);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

QGroupBox *frame(QWidget *parent, const QString &name, const QString &title, QRect place, const QFont &font)
{
    auto *f = new QGroupBox(title, parent);
    f->setObjectName(name);
    f->setGeometry(place);
    f->setFont(font);
    f->setFlat(false);
    return f;
}

// Only shows text: read-only and never focused, so Tab passes it by.
QLineEdit *display(QWidget *parent, const QString &name, QRect place)
{
    auto *t = new QLineEdit(parent);
    t->setObjectName(name);
    t->setGeometry(place);
    t->setReadOnly(true);
    t->setFocusPolicy(Qt::NoFocus);
    return t;
}

int ListBox::selectedRow() const
{
    const QList<QListWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

// Click follows only when the key left a different row selected; keys that keep or clear the
// selection emit nothing.
void ListBox::keyPressEvent(QKeyEvent *event)
{
    const int before = selectedRow();
    QListWidget::keyPressEvent(event);
    if (selectedRow() != before && selectedRow() >= 0)
        emit Click();
}

// The base handler selects first, so a left press on any row, one already selected included, emits
// Click and arms m_pressedRow for a drag; any other press disarms it.
void ListBox::mousePressEvent(QMouseEvent *event)
{
    QListWidget::mousePressEvent(event);
    m_pressedRow = -1;
    if (event->button() != Qt::LeftButton)
        return;
    const int pressed = row(itemAt(event->position().toPoint()));
    if (pressed >= 0 && pressed == selectedRow()) {
        m_pressedRow = pressed;
        emit Click();
    }
}

void ListBox::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging over the rows with the button held moves the selection with it.
    QListWidget::mouseMoveEvent(event);
    // Only a drag that began with an armed press and still holds the left button follows; each
    // change of row emits Click once, so moving from row 2 over 3 to 4 adds two.
    if (m_pressedRow < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    const int now = selectedRow();
    if (now >= 0 && now != m_pressedRow) {
        m_pressedRow = now;
        emit Click();
    }
}

// Begins with no current row and no selection, so selectedRow() is -1 until the user picks a row.
ListBox *listBox(QWidget *parent, const QString &name, const QStringList &entries, QRect place)
{
    auto *l = new ListBox(parent);
    l->setObjectName(name);
    l->setGeometry(place);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    l->setUniformItemSizes(true);
    l->setFocusPolicy(Qt::StrongFocus);
    for (const QString &entry : entries) {
        auto *item = new QListWidgetItem(l);
        item->setText(entry); // items show plain text
    }
    l->setCurrentRow(-1);
    l->clearSelection();
    return l;
}

QRadioButton *option(QWidget *parent, const QString &name, const QString &text, QRect place, const QFont &font)
{
    auto *o = new QRadioButton(text, parent);
    o->setObjectName(name);
    o->setGeometry(place);
    if (font != QFont())
        o->setFont(font);
    o->setAutoExclusive(true);
    o->setFocusPolicy(Qt::StrongFocus);
    return o;
}

// setText leaves the cursor at the end; putting it at 0 shows the start of a text longer than the
// field.
void setDisplayText(QLineEdit *display, const QString &text)
{
    display->setText(text);
    display->setCursorPosition(0);
}

// Ends pass through twips::px while `thickness` is used as given, centred on the line. Equal x
// gives a vertical line, anything else a horizontal one at y1: converted ends (10,20) and (10,5)
// with thickness 3 give x 9, y 5, width 3, height 16, both end pixels included.
QWidget *line(QWidget *parent, const QString &name, QPoint from, QPoint to, int thickness, QColor color)
{
    auto *w = new LineWidget(parent);
    w->setObjectName(name);
    if (color.isValid()) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, color);
        w->setPalette(pal);
    }
    const int x1 = twips::px(from.x()), y1 = twips::px(from.y());
    const int x2 = twips::px(to.x()), y2 = twips::px(to.y());
    const int half = thickness / 2;
    if (x1 == x2)
        w->setGeometry(x1 - half, qMin(y1, y2), thickness, qAbs(y2 - y1) + 1);
    else
        w->setGeometry(qMin(x1, x2), y1 - half, qAbs(x2 - x1) + 1, thickness);
    // Presses on the line reach the widgets beneath it.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

// The range is set before the value, which would otherwise be clamped to the bar's earlier range.
// With tracking off, the value changes when the slider is released, not while it is dragged.
QScrollBar *scrollBar(QWidget *parent, const QString &name, Qt::Orientation orientation, QRect place, int minimum,
                      int maximum, int smallChange, int largeChange, int value)
{
    auto *bar = new KeyedScrollBar(orientation, parent);
    bar->setObjectName(name);
    bar->setGeometry(place);
    bar->setInvertedAppearance(false);
    bar->setInvertedControls(false);
    bar->setRange(minimum, maximum);
    bar->setSingleStep(smallChange);
    bar->setPageStep(largeChange);
    bar->setValue(value);
    bar->setTracking(false);
    bar->setFocusPolicy(Qt::StrongFocus);
    return bar;
}

// The tray picture comes through pictures::icon from the file icon-tray.png.
QIcon trayIcon()
{
    return pictures::icon(QStringLiteral("icon-tray.png"));
}

} // namespace design
