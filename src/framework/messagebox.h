#pragma once

#include <QString>
#include <functional>

class QWidget;

// The application's message box: modal, the given text as plain text, an OK
// button only, no icon, titled "MP3 Vantor32". Returns when it is dismissed.
namespace MessageBox {

void show(QWidget *parent, const QString &text);

// Tests answer the box without a person: while a handler is set, show() calls
// it with the text instead of opening a box. Pass an empty function to clear.
void setHandler(std::function<void(const QString &text)> handler);

} // namespace MessageBox
