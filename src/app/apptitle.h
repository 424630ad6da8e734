#pragma once

// The application title: message boxes and the tray tooltip carry it.
inline constexpr char kAppTitle[] = "MP3 Vantor32";
// The main window's caption and the product text the marquee appends.
inline constexpr char kProductName[] = "MP3 Vantor32 1.231";
