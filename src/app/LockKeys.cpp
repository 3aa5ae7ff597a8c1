// SPDX-License-Identifier: GPL-3.0-or-later
#include "LockKeys.h"

#include <QGuiApplication>

#ifdef VELK_HAVE_X11
#include <X11/XKBlib.h>
#endif

std::optional<LockKeyState> QueryLockKeys() {
#ifdef VELK_HAVE_X11
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        Display* display = x11->display();
        unsigned int indicators = 0;
        if (display && XkbGetIndicatorState(display, XkbUseCoreKbd, &indicators) == Success) {
            // The core keyboard's usual indicator bits: Caps 0, Num 1, Scroll 2.
            return LockKeyState{(indicators & 1u) != 0, (indicators & 2u) != 0,
                                (indicators & 4u) != 0};
        }
    }
#endif
    return std::nullopt;
}
