#include "realfactory.h"

#include "components/filedialogchooser.h"
#include "components/lameencoder.h"
#include "components/mpg123engine.h"
#include "components/nullontop.h"
#include "components/scrollingmarquee.h"
#include "components/systemtray.h"
#include "components/taglibtagreader.h"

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
