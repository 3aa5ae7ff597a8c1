// SPDX-License-Identifier: GPL-3.0-or-later
#include "SteadyLabel.h"

#include <QEvent>
#include <QLabel>

#include <algorithm>

CSteadyLabel::CSteadyLabel(QLabel* label, QWidget* parent, Width width)
    : QWidget(parent), m_label(label), m_width(width) {
    label->setParent(this);
    setSizePolicy(label->sizePolicy());
}

QSize CSteadyLabel::sizeHint() const {
    return m_label->sizeHint().expandedTo(m_label->minimumSize());
}

QSize CSteadyLabel::minimumSizeHint() const {
    QSize hint = m_label->minimumSizeHint().expandedTo(m_label->minimumSize());
    if (m_width == Width::Given) {
        hint.setWidth(0);
    }
    return hint;
}

bool CSteadyLabel::hasHeightForWidth() const {
    return m_label->hasHeightForWidth();
}

int CSteadyLabel::heightForWidth(int width) const {
    return std::max(m_label->heightForWidth(width), m_label->minimumHeight());
}

bool CSteadyLabel::event(QEvent* event) {
    // The label's ask for room arrives here, its parent without a layout. A line that takes
    // the width it is given has one line's height whatever it says, so it asks for nothing:
    // working out the size of each new status text cost a sixth of a demo run's CPU.
    if (event->type() == QEvent::LayoutRequest && m_width == Width::Asked) {
        // A wrapped text takes the width it is given and needs only the height: its size hint
        // would lay it out once more for a width it never gets.
        bool fits = false;
        if (hasHeightForWidth()) {
            fits = heightForWidth(width()) <= height();
        } else {
            const QSize hint = sizeHint();
            fits = hint.width() <= width() && hint.height() <= height();
        }
        if (!fits) {
            updateGeometry();
        }
    }
    return QWidget::event(event);
}

void CSteadyLabel::resizeEvent(QResizeEvent*) {
    m_label->setGeometry(rect());
}
