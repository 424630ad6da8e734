#include "form.h"

#include "fixedsizekeeper.h"
#include "fonts.h"
#include "windowregistry.h"

#include <QCloseEvent>

Form::Form(WindowRegistry &registry, WindowId id, Qt::WindowFlags flags)
    : QWidget(nullptr, flags),
      m_registry(registry),
      m_id(id)
{
    // The windows have fixed sizes, which a maximise button must not break.
    new FixedSizeKeeper(this);
    Fonts::followScreenScale(this);
}

void Form::closeEvent(QCloseEvent *event)
{
    // The registry decides what closing means: it runs Unload and discards the window.
    event->ignore();
    m_registry.unload(m_id);
}
