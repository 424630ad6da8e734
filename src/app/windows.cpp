#include "windows.h"

#include "conversion/form10.h"
#include "player/form1.h"
#include "windowregistry.h"

void registerWindows(WindowRegistry &registry)
{
    registry.setCreator(WindowId::Form1, [](WindowRegistry &r) { return new Form1(r); });
    registry.setCreator(WindowId::Form10, [](WindowRegistry &r) { return new Form10(r); });
}
