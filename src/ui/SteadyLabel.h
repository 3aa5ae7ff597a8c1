// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;

// Holds a label whose text changes while a run goes: a reading, a fit's summary. A new text
// asks the layouts above for room only when it needs more than it was given. A label asks at
// every change, and in the side column each ask laid the whole column out again and painted it
// anew, several times a second. A text that needs less keeps the room until the column is laid
// out for another reason, so the panels below do not jump.
class CSteadyLabel final : public QWidget {
  public:
    // Where the label's width comes from: asked for like any label's, or only what the layout
    // gives it, the text cut rather than the window widened (the status line).
    enum class Width { Asked, Given };
    // Takes label in; its object name, text and minimum size stay its own.
    CSteadyLabel(QLabel* label, QWidget* parent, Width width = Width::Asked);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* m_label;
    Width m_width;
};
