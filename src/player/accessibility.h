#pragma once

class QLabel;
class QString;

// What screen readers and UI automation see of the skinned window's own
// controls. Nothing here changes what is drawn.
namespace Accessibility {

// Makes assistive technology see picture controls as what they are: a picture
// with a Click routine is a push button named by its tooltip, whose press
// action runs that routine as a mouse click does; any other is a graphic.
// Call before the first picture control is made; safe to call more than once.
void install();

// Gives a value label a name of its own while its caption stays readable as
// its text and value.
void nameCaption(QLabel *label, const QString &name);

} // namespace Accessibility
