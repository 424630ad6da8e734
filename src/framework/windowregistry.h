#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "form.h"

class ComponentFactory;

// Holds the single instance of every window, reached by its name.
//
// show() creates a window on first use, running its Load routine before it is
// shown, and afterwards only makes it visible. hide() keeps it loaded with all
// its state. unload() runs its Unload routine and discards it with its controls
// and components, so the next show() starts from the design values. Windows are
// modeless and have no owner.
class WindowRegistry : public QObject {
    Q_OBJECT
public:
    using Creator = std::function<Form *(WindowRegistry &)>;

    explicit WindowRegistry(ComponentFactory &factory, QObject *parent = nullptr);
    ~WindowRegistry() override;

    void setCreator(WindowId id, Creator creator);

    Form *show(WindowId id);
    void hide(WindowId id);
    void unload(WindowId id);
    // Closes every window without running their Unload routines and announces
    // the end of the program. The main window's Unload routine calls it.
    void endProgram();

    Form *loaded(WindowId id) const;
    template <class T> T *loadedAs(WindowId id) const { return qobject_cast<T *>(loaded(id)); }
    bool isProgramEnded() const { return m_ended; }

    ComponentFactory &factory() { return m_factory; }

signals:
    void programEnded();

private:
    Form *load(WindowId id);
    void discard(WindowId id);

    ComponentFactory &m_factory;
    std::map<WindowId, Creator> m_creators;
    std::map<WindowId, QPointer<Form>> m_windows;
    bool m_ended = false;
};
