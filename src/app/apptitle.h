#pragma once

// The application title: message boxes and the tray tooltip carry it.
inline constexpr char kAppTitle[] = "MP3 Vantor32";
// The main window's caption and the product text the marquee appends.
inline constexpr char kProductName[] = "MP3 Vantor32 1.231";
// The program's name on the desktop, in reverse-DNS form: the desktop entry,
// the AppStream metadata and the icon are named after it, and the sound
// server shows the icon it names.
inline constexpr char kApplicationId[] = "org.vantor32.Mp3Vantor32";
