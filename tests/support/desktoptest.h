#pragma once

// Small pieces the tests that drive a desktop share.

#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <functional>

// Runs the event loop until `condition` holds; false once `timeoutMs` passed.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}
