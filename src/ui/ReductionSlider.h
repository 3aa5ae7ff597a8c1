// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSlider>

#include <functional>

// The Data reduction trackbar. It reports every release of the mouse that it captured, after a
// drag of the thumb and after a click on the groove alike: QSlider's own sliderReleased only
// follows a drag. Keyboard moves report nothing; they reach the form at its next read.
class CReductionSlider : public QSlider {
  public:
    explicit CReductionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

    std::function<void()> m_onReleased;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
