// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReductionSlider.h"

#include <QMouseEvent>

void CReductionSlider::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    // Only the button that moves the thumb captures the mouse; other buttons do nothing.
    if (event->button() == Qt::LeftButton && m_onReleased) {
        m_onReleased();
    }
}
