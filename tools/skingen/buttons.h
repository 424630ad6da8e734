#pragma once

#include <QImage>

// The pictures placed over the skin: transport buttons, the eject tab, the
// window buttons and the word pictures. All but "Playing..." are opaque and
// stand on the skin's body colour, or on their own stated background. Sizes
// are logical: each picture is drawn at scale device pixels to a pixel.
namespace Buttons {

QImage play(double scale);        // 23 x 18
QImage stop(double scale);        // 23 x 14
QImage rewind(double scale);      // 23 x 14
QImage fastForward(double scale); // 22 x 13
QImage pause(double scale);       // 24 x 15
QImage eject(double scale);       // 20 x 10
QImage minimise(double scale);    // 10 x 10
QImage close(double scale);       // 12 x 12
QImage options(double scale);     // 77 x 29, hard-edged
QImage khz(double scale);         // 20 x 20
QImage kbits(double scale);       // 27 x 20
QImage playing(double scale);     // 70 x 20, transparent background
QImage volume(double scale);      // 65 x 20

} // namespace Buttons
