// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <QSize>

#include <cmath>

// The forms were laid out in dialog units of an 8-point shell font: at 96 dpi one horizontal
// unit is 1.5 px and one vertical unit 1.625 px. Edges are rounded, not sizes, so controls that
// touch in dialog units still touch in pixels.
inline int DialogUnitsToPixelsX(int units) {
    return static_cast<int>(std::lround(units * 1.5));
}
inline int DialogUnitsToPixelsY(int units) {
    return static_cast<int>(std::lround(units * 1.625));
}

inline QRect DialogUnitsToPixels(int x, int y, int w, int h) {
    const int left = DialogUnitsToPixelsX(x);
    const int top = DialogUnitsToPixelsY(y);
    return QRect(left, top, DialogUnitsToPixelsX(x + w) - left, DialogUnitsToPixelsY(y + h) - top);
}

inline QSize DialogUnitsToPixels(int w, int h) {
    return QSize(DialogUnitsToPixelsX(w), DialogUnitsToPixelsY(h));
}
