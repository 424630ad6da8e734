#pragma once

#include <QImage>

// The two 32 x 32 icons, written as palette pictures (drawn at scale device
// pixels to a pixel).
namespace Icons {

// The main window's icon: opaque, at most 256 colours.
QImage mainIcon(double scale);

// The tray icon, also carried by the conversion windows: at most 16 colours,
// with transparent parts.
QImage trayIcon(double scale);

} // namespace Icons
