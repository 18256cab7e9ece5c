#pragma once

#include "common/TestSupport.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

// On X11 a popup holds the keyboard once the server's grab has reached Qt,
// and a popup that closed, or a window that went, gives it back a while
// later: Qt waits a moment for another of the program's windows to take it
// before the program goes inactive, and a program going inactive closes
// every popup, also one opened meanwhile. Tests that open popups one after
// another wait for both; elsewhere nothing is on its way.
namespace corvane::test {

inline bool keyboardComesLate()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// Before a popup opens: no window of the program holds the keyboard, and
// none is still about to lose it.
inline bool waitUntilKeyboardIsFree()
{
    return !keyboardComesLate() ||
           waitUntil([] { return QGuiApplication::focusWindow() == nullptr; });
}

// After the first popup opened: it shows and holds the keyboard.
inline bool waitUntilPopupHoldsKeyboard(const QWidget *popup)
{
    return waitUntil([popup] {
        return popup->isVisible() &&
               (!keyboardComesLate() || QGuiApplication::focusWindow() == popup->windowHandle());
    });
}

} // namespace corvane::test
