#pragma once

// The product's texts, each defined once. The version is the project's own
// (CMakeLists.txt), handed to every target as VANTOR_VERSION.

// The application title: message boxes and the tray tooltip carry it.
inline constexpr char kAppTitle[] = "MP3 Vantor32";
// The main window's caption.
inline constexpr char kProductName[] = "MP3 Vantor32 " VANTOR_VERSION;
// What the tray tooltip shows before the path of the track.
inline constexpr char kTrayTipPrefix[] = "MP3 Vantor32 - ";
// The marquee's text before a track is loaded, and what it appends to the tag texts.
inline constexpr char kMarqueeWelcome[] = "Mp3 Vantor32 " VANTOR_VERSION "  www.vantor32.example";
inline constexpr char kMarqueeProduct[] = " (Mp3 Vantor32 " VANTOR_VERSION ") ";
// The program's name on the desktop, in reverse-DNS form: the desktop entry,
// the AppStream metadata and the icon are named after it, and the sound
// server shows the icon it names.
inline constexpr char kApplicationId[] = "org.vantor32.Mp3Vantor32";
