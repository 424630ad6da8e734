#include "components/marquee.h"
#include "components/traycontrol.h"
// The desktop interfaces with signals get their meta-object code built here.
