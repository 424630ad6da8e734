#include "components/encoder.h"
#include "components/marquee.h"
#include "components/playerengine.h"
#include "components/traycontrol.h"
// The interfaces with signals get their meta-object code built here.
