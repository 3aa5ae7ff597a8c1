// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QScrollArea>

#include <vector>

class QAction;
class QVBoxLayout;

// The column right of the plot: panels stacked under their headings at one fixed width, the
// width the widest of them needs. Where the window is too short for them all (a laptop at
// 150 %), the column scrolls rather than squeezing a panel. Each panel has a checkable action
// that shows or hides it; the column is hidden while no panel shows.
class CSideColumn : public QScrollArea {
    Q_OBJECT
  public:
    explicit CSideColumn(QWidget* parent = nullptr);

    QVBoxLayout* Panels() const;
    // Adds panel under a heading; first puts it above the panels already there. Returns the
    // action that shows or hides it, named after the heading.
    QAction* AddPanel(QWidget* panel, const QString& title, bool first);
    // The width the panels need, scroll bar included, and the height that shows them all.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* event) override;

  private:
    void Refit();
    int ColumnWidth() const;

    QWidget* m_content = nullptr;
    std::vector<QAction*> m_toggles;
    // The hints the form last laid the column out by.
    QSize m_laidOutHint;
    QSize m_laidOutMinimum;
};
