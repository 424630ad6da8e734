#pragma once

#include <QWidget>

class WindowRegistry;

enum class WindowId { Form1, Form5, Form10, Form11 };

// A top-level window of the program. Its Load routine runs once, before it is
// first shown; its Unload routine runs when the window is unloaded, by code or
// by the user closing it.
class Form : public QWidget {
    Q_OBJECT
public:
    Form(WindowRegistry &registry, WindowId id, Qt::WindowFlags flags);

    WindowId windowId() const { return m_id; }

    virtual void Load() {}
    virtual void Unload() {}

protected:
    WindowRegistry &registry() const { return m_registry; }
    // Closing by the close box or by the system unloads the window.
    void closeEvent(QCloseEvent *event) override;

private:
    WindowRegistry &m_registry;
    WindowId m_id;
};
