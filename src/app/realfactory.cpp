#include "realfactory.h"

#include "desktop/filedialogchooser.h"
#include "encoder/lameencoder.h"
#include "engine/mpg123engine.h"
#include "desktop/nullontop.h"
#include "desktop/scrollingmarquee.h"
#include "desktop/systemtray.h"
#include "tags/taglibtagreader.h"

std::unique_ptr<PlayerEngine> RealComponentFactory::createPlayerEngine()
{
    return std::make_unique<Mpg123Engine>();
}

std::unique_ptr<TrayControl> RealComponentFactory::createTrayControl()
{
    return std::make_unique<SystemTray>();
}

std::unique_ptr<TagReader> RealComponentFactory::createTagReader()
{
    return std::make_unique<TagLibTagReader>();
}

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
    return std::make_unique<LameEncoder>();
}
