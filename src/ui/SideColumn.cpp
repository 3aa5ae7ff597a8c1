// SPDX-License-Identifier: GPL-3.0-or-later
#include "SideColumn.h"

#include <QAction>
#include <QEvent>
#include <QGroupBox>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

CSideColumn::CSideColumn(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("sidePanel"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The width is fixed to what the panels need; only a short window makes it scroll.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The keyboard goes to the panels' fields, not to the column around them.
    setFocusPolicy(Qt::NoFocus);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("sidePanelContent"));
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panels keep their heights at the top; spare height stays below them.
    layout->addStretch(1);
    setWidget(m_content);
    hide();
}

QVBoxLayout* CSideColumn::Panels() const {
    return static_cast<QVBoxLayout*>(m_content->layout());
}

QAction* CSideColumn::AddPanel(QWidget* panel, const QString& title, bool first) {
    QWidget* item = panel;
    if (!title.isEmpty()) {
        auto* box = new QGroupBox(title);
        auto* inside = new QVBoxLayout(box);
        inside->setContentsMargins(6, 6, 6, 6);
        inside->addWidget(panel);
        item = box;
    }
    // Before the trailing stretch. Shown at once: a child not yet shown counts for nothing in
    // the column's width.
    Panels()->insertWidget(first ? 0 : Panels()->count() - 1, item);
    item->setVisible(true);

    auto* toggle = new QAction(title, item);
    toggle->setCheckable(true);
    toggle->setChecked(true);
    connect(toggle, &QAction::toggled, this, [this, item](bool shown) {
        item->setVisible(shown);
        Refit();
    });
    m_toggles.push_back(toggle);
    Refit();
    return toggle;
}

void CSideColumn::Refit() {
    // A panel just added is not shown yet, so the toggles say which panels show.
    const bool any =
        std::any_of(m_toggles.begin(), m_toggles.end(), [](QAction* a) { return a->isChecked(); });
    setVisible(any);
    updateGeometry();
    // The form lays the column out by its new hints; the next request compares with those.
    m_laidOutHint = QSize();
    m_laidOutMinimum = QSize();
}

bool CSideColumn::event(QEvent* event) {
    // A panel's contents changed what it needs: the form lays the column out again. Only then:
    // a new reading or result in a panel's labels came through here three times a second
    // during a run, and laid the whole window out again each time.
    if (event->type() == QEvent::LayoutRequest) {
        const QSize hint = sizeHint();
        const QSize minimum = minimumSizeHint();
        if (hint != m_laidOutHint || minimum != m_laidOutMinimum) {
            m_laidOutHint = hint;
            m_laidOutMinimum = minimum;
            updateGeometry();
        }
    }
    return QScrollArea::event(event);
}

int CSideColumn::ColumnWidth() const {
    // Room for the scroll bar is kept, so that its coming does not cut the panels' right edge.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return m_content->minimumSizeHint().width() + bar + 2 * frameWidth();
}

QSize CSideColumn::sizeHint() const {
    return {ColumnWidth(), m_content->sizeHint().height() + 2 * frameWidth()};
}

QSize CSideColumn::minimumSizeHint() const {
    // A short window scrolls the panels; the heading of the first one stays in sight.
    return {ColumnWidth(), std::min(m_content->sizeHint().height(), fontMetrics().height() * 4)};
}
