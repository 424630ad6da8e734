#include "components/encoder.h"
#include "components/playerengine.h"
// The audio interfaces with signals get their meta-object code built here.
