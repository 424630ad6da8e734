/*
 * Builds the main window through a window registry wired to fake components, so tests can drive
 * Form1 and read its calls.
 */
#pragma once

// The main window shown through the window registry, with fake components.
#include "app/windowregistry.h"
#include "app/windows.h"
#include "fakes/fakes.h"
#include "player/form1.h"

struct MainWindowFixture {
    FakeFactory factory;
    // Declared after factory, so the factory exists when the registry is built.
    WindowRegistry registry{factory};
    Form1 *form = nullptr;

    MainWindowFixture()
    {
        registerWindows(registry);
        form = qobject_cast<Form1 *>(registry.show(WindowId::Form1));
    }
    FakeEngine &engine() { return *factory.engine; }
    FakeFileChooser &chooser() { return *factory.choosers.first(); }
    QStringList calls() const { return factory.log.calls; }
};
