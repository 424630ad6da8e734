#pragma once

#include "components/messagebox.h"

#include <QPointer>

class QWidget;

// The application's message box: modal over its parent window, the text as
// plain text, an OK button only, no icon, titled "MP3 Vantor32".
class DialogMessageBox final : public MessageBox {
public:
    explicit DialogMessageBox(QWidget *parent = nullptr);

    void show(const QString &text) override;

private:
    QPointer<QWidget> m_parent;
};
