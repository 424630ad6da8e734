#pragma once

#include <QImage>

// The pictures placed over the skin: transport buttons, the eject tab, the
// window buttons and the word pictures. All but "Playing..." are opaque and
// stand on the skin's body colour, or on their own stated background.
namespace Buttons {

QImage play();        // 23 x 18
QImage stop();        // 23 x 14
QImage rewind();      // 23 x 14
QImage fastForward(); // 22 x 13
QImage pause();       // 24 x 15
QImage eject();       // 20 x 10
QImage minimise();    // 10 x 10
QImage close();       // 12 x 12
QImage options();     // 77 x 29, hard-edged
QImage khz();         // 20 x 20
QImage kbits();       // 27 x 20
QImage playing();     // 70 x 20, transparent background
QImage volume();      // 65 x 20

} // namespace Buttons
