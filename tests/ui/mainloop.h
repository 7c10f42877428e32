#pragma once
// Runs a front-end's main loop in a test: a loop that has not ended within
// 20 s ends with 99, so that the test fails instead of hanging.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "core/frontend.h"

namespace isopow::test {

inline int RunMainLoopGuarded(Frontend& frontend) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    const int code = frontend.RunMainLoop();
    guard.stop();
    return code;
}

}  // namespace isopow::test
