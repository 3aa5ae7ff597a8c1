// SPDX-License-Identifier: GPL-3.0-or-later
// A label whose text changes during a run asks its column for room only when the text needs
// more: each reading laid the whole side column out again and painted it anew.
#include "SteadyLabel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

class CLayoutRequests final : public QObject {
  public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::LayoutRequest ? 1 : 0;
        return false;
    }
};

struct Column {
    QWidget panel;
    QLabel* label = nullptr;
    QPushButton* below = nullptr;

    Column() {
        auto* layout = new QVBoxLayout(&panel);
        label = new QLabel(QStringLiteral("25.02 °C"));
        label->setWordWrap(true);
        label->setMinimumHeight(2 * label->fontMetrics().lineSpacing());
        layout->addWidget(new CSteadyLabel(label, &panel));
        below = new QPushButton(QStringLiteral("Start now"), &panel);
        layout->addWidget(below);
        panel.resize(220, 200);
        panel.show();
        QApplication::processEvents();
    }
};

TEST(SteadyLabel, NewTextThatFitsLaysNothingOutAgain) {
    Column column;
    CLayoutRequests requests;
    column.panel.installEventFilter(&requests);
    const int belowTop = column.below->y();
    QApplication::processEvents(); // what the window's showing left to do is not counted
    requests.count = 0;
    for (const char* text : {"25.03 °C", "24.98 °C", "25.10 °C", "25 °C"}) {
        column.label->setText(QString::fromUtf8(text));
        QApplication::processEvents();
    }
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(column.below->y(), belowTop) << "the button under a shorter text moved";
    column.panel.removeEventFilter(&requests);
}

TEST(SteadyLabel, TextThatNeedsMoreRoomGetsIt) {
    Column column;
    const QString longer =
        QStringLiteral("The thermometer is not answering, and has not for a while; its last "
                       "reading was long ago and the run goes on without it");
    column.label->setText(longer);
    QApplication::processEvents();
    EXPECT_GE(column.label->height(), column.label->heightForWidth(column.label->width()));
    EXPECT_GE(column.below->y(),
              column.label->mapTo(&column.panel, QPoint()).y() + column.label->height());
    EXPECT_EQ(column.label->text(), longer);
}

// The status line: a new text each tick of a run, in the width the bar gives it.
TEST(SteadyLabel, LineGivenItsWidthWorksOutNoSizeForANewText) {
    struct CountingLabel final : QLabel {
        mutable int sizings = 0;
        QSize sizeHint() const override {
            ++sizings;
            return QLabel::sizeHint();
        }
        QSize minimumSizeHint() const override {
            ++sizings;
            return QLabel::minimumSizeHint();
        }
    };
    QWidget bar;
    auto* layout = new QHBoxLayout(&bar);
    auto* label = new CountingLabel;
    layout->addWidget(new CSteadyLabel(label, &bar, CSteadyLabel::Width::Given), 1);
    bar.resize(300, 30);
    bar.show();
    QApplication::processEvents();
    const int lineHeight = label->height();
    label->sizings = 0;
    for (const char* text : {"Running · 1 s of 65 s", "Running · 2 s of 65 s",
                             "Running · 3 s of 65 s, a text much longer than the bar is wide"}) {
        label->setText(QString::fromUtf8(text));
        QApplication::processEvents();
    }
    // Each cost a text layout: a sixth of a demo run's CPU went on them.
    EXPECT_EQ(label->sizings, 0);
    EXPECT_EQ(label->height(), lineHeight);
    EXPECT_EQ(bar.width(), 300) << "a long status text widened the bar";
}

} // namespace
