#pragma once

#include "components/ontopcontrol.h"

// The on-top control sits on the main window and does nothing: the main window
// stays an ordinary window in the stacking order.
class NullOnTop final : public OnTopControl {};
