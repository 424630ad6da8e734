/*
 * Maps each interface of ComponentFactory to one concrete class, and each call makes a new object.
 * Every part but the marquee comes back in a unique_ptr the caller owns. The marquee comes back
 * bare because its parent widget owns it.
 */
#include "realfactory.h"

#include "app/lazyparts.h"
#include "desktop/filedialogchooser.h"
#include "desktop/nullontop.h"
#include "desktop/scrollingmarquee.h"
#include "desktop/systemtray.h"
#include "framework/dialogmessagebox.h"

std::unique_ptr<PlayerEngine> RealComponentFactory::createPlayerEngine()
{
    return std::make_unique<LazyPlayerEngine>();
}

std::unique_ptr<TrayControl> RealComponentFactory::createTrayControl()
{
    return std::make_unique<SystemTray>();
}

std::unique_ptr<TagReader> RealComponentFactory::createTagReader()
{
    return std::make_unique<LazyTagReader>();
}

// The marquee is returned as a raw pointer because it becomes a child of parent and is deleted
// along with that widget.
Marquee *RealComponentFactory::createMarquee(QWidget *parent)
{
    return new ScrollingMarquee(parent);
}

std::unique_ptr<OnTopControl> RealComponentFactory::createOnTopControl()
{
    return std::make_unique<NullOnTop>();
}

std::unique_ptr<FileChooser> RealComponentFactory::createFileChooser(QWidget *dialogParent)
{
    return std::make_unique<FileDialogChooser>(dialogParent);
}

std::unique_ptr<Encoder> RealComponentFactory::createEncoder()
{
    return std::make_unique<LazyEncoder>();
}

std::unique_ptr<MessageBox> RealComponentFactory::createMessageBox(QWidget *parent)
{
    return std::make_unique<DialogMessageBox>(parent);
}
