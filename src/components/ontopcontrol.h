#pragma once

// The on-top control (`ontop`). It sits on the main window and nothing calls it.
class OnTopControl {
public:
    virtual ~OnTopControl() = default;
};
