#include "windowregistry.h"

#include <QCoreApplication>
#include <QEvent>

WindowRegistry::WindowRegistry(ComponentFactory &factory, QObject *parent) : QObject(parent), m_factory(factory)
{
}

WindowRegistry::~WindowRegistry()
{
    for (auto &[id, window] : m_windows)
        delete window.data();
}

void WindowRegistry::setCreator(WindowId id, Creator creator)
{
    m_creators[id] = std::move(creator);
}

Form *WindowRegistry::loaded(WindowId id) const
{
    const auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : it->second.data();
}

Form *WindowRegistry::load(WindowId id)
{
    if (Form *existing = loaded(id))
        return existing;
    const auto creator = m_creators.find(id);
    if (creator == m_creators.end() || m_ended)
        return nullptr;
    Form *window = creator->second(*this);
    m_windows[id] = window;
    window->Load();
    return window;
}

Form *WindowRegistry::show(WindowId id)
{
    Form *window = load(id);
    if (!window)
        return nullptr;
    // Showing only makes the window visible: a minimised window stays minimised.
    window->setVisible(true);
    // A window put in front becomes the active one, the keyboard focus on the
    // first control of its focus order, whichever window the user acted in.
    if (!window->isMinimized()) {
        window->raise();
        window->activateWindow();
    }
    return window;
}

void WindowRegistry::hide(WindowId id)
{
    if (Form *window = loaded(id))
        window->hide();
}

void WindowRegistry::unload(WindowId id)
{
    Form *window = loaded(id);
    if (!window)
        return;
    // Taken out first, so that a show() from inside Unload creates a new instance
    // and a second unload() of the same window does nothing.
    m_windows.erase(id);
    window->Unload();
    window->hide();
    // The routine that asked for the unload may be running inside this window.
    window->deleteLater();
}

void WindowRegistry::endProgram()
{
    if (m_ended)
        return;
    m_ended = true;
    auto windows = std::move(m_windows);
    m_windows.clear();
    for (auto &[id, window] : windows) {
        if (window) {
            window->hide();
            window->deleteLater();
        }
    }
    emit programEnded();
}
