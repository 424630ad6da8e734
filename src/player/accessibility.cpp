/*
 * Gives two kinds of controls their own accessibility interfaces through a factory installed once
 * in the toolkit. A picture control reads as a button with a press action when it has a click
 * routine, and as a graphic otherwise, named by its tooltip when it has no accessible name. A
 * label marked by nameCaption reads as static text: its accessible name as the name, its caption
 * as value and text. nameCaption installs the factory, marks the label and drops any interface
 * already made, so the next look-up goes through the factory.
 */
#include "accessibility.h"

#include "picturecontrol.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace Accessibility {

namespace {

// Marks labels whose accessible name is not their caption.
constexpr char kNamedCaption[] = "vantorNamedCaption";

class PictureAccessible : public QAccessibleWidget {
public:
    explicit PictureAccessible(PictureControl *picture) : QAccessibleWidget(picture) {}

    // Checked on each call, so a click routine bound after the interface is made turns the graphic
    // into a button.
    QAccessible::Role role() const override
    {
        return pressable(picture()) ? QAccessible::Button : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return widget()->toolTip();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (pressable(picture()))
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        // A disabled picture, or one without a click routine, leaves the press action to the base
        // class instead of raising Click.
        if (action == pressAction() && pressable(picture()) && widget()->isEnabled())
            emit picture()->Click();
        else
            QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString &action) const override
    {
        // The press action is listed with no key binding.
        return action == pressAction() ? QStringList() : QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    static bool pressable(const PictureControl *picture) { return picture->hasClickRoutine(); }
    PictureControl *picture() const { return static_cast<PictureControl *>(widget()); }
};

// A label read as static text: its name, and its caption as text and value.
class CaptionAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CaptionAccessible(QLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return caption();
        return QAccessibleWidget::text(t);
    }

    // Read-only text with no selection and no cursor.
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // Offsets index the caption, so for the caption "Volume", start 0 and end 3 give "Vol".
    QString text(int start, int end) const override { return caption().mid(start, end - start); }
    int characterCount() const override { return int(caption().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    QString caption() const { return static_cast<QLabel *>(widget())->text(); }
};

// Anything else gets null, leaving the toolkit to make its own interface.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PictureControl"))
        return new PictureAccessible(static_cast<PictureControl *>(object));
    // Only labels marked by nameCaption are taken; other labels keep the toolkit's interface.
    if (className == QLatin1String("QLabel") && object->property(kNamedCaption).toBool())
        return new CaptionAccessible(static_cast<QLabel *>(object));
    return nullptr;
}

} // namespace

void install()
{
    // The static's initialiser runs the lambda once, so repeated calls install the factory only
    // the first time.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void nameCaption(QLabel *label, const QString &name)
{
    install();
    label->setProperty(kNamedCaption, true);
    // Setting a caption may already have made the toolkit's own interface for
    // the label; drop it so that the next look-up makes this one.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(label);
    // An interface that is already a CaptionAccessible is kept; only the toolkit's own is deleted.
    if (made && !dynamic_cast<CaptionAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    label->setAccessibleName(name);
}

} // namespace Accessibility
