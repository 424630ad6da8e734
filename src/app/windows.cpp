/*
 * Gives the registry one creator for each of four window ids. Each creator builds its window
 * against the registry that calls it, so the registry decides when a window comes into being.
 */
#include "windows.h"

#include "conversion/form10.h"
#include "conversion/form11.h"
#include "conversion/form5.h"
#include "player/form1.h"
#include "framework/windowregistry.h"

void registerWindows(WindowRegistry &registry)
{
    registry.setCreator(WindowId::Form1, [](WindowRegistry &r) { return new Form1(r); });
    registry.setCreator(WindowId::Form10, [](WindowRegistry &r) { return new Form10(r); });
    registry.setCreator(WindowId::Form5, [](WindowRegistry &r) { return new Form5(r); });
    registry.setCreator(WindowId::Form11, [](WindowRegistry &r) { return new Form11(r); });
}
