#pragma once

class WindowRegistry;

// Tells the registry how to create each of the program's windows.
void registerWindows(WindowRegistry &registry);
