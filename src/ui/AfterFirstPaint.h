// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work that a window does not need to be shown waits until it has been: the user sees the
// window sooner, and what follows comes within the same moment.
// Header-only, so that the start-up probe's bare window can use it without Velk's libraries.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

class CAfterFirstPaint final : public QObject {
  public:
    // Calls done once, on the event loop's turn after the first Paint event that any widget of
    // window receives: by then that whole first paint has gone to the screen. Nothing is called
    // if the window goes first.
    static void Call(QWidget* window, std::function<void()> done) {
        new CAfterFirstPaint(window, std::move(done));
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == parent()) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_done();
                deleteLater();
            });
        }
        return false;
    }

  private:
    CAfterFirstPaint(QWidget* window, std::function<void()> done)
        : QObject(window), m_done(std::move(done)) {
        qApp->installEventFilter(this);
    }

    std::function<void()> m_done;
};
