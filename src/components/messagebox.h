#pragma once

#include <QString>

// The message box a window shows: modal, the given text, an OK button only.
class MessageBox {
public:
    virtual ~MessageBox() = default;

    // Shows `text` and returns when the box is dismissed.
    virtual void show(const QString &text) = 0;
};
