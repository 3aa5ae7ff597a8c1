// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChartSurface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Runs f on another thread; false when it has not finished within the bound. Only a hang
// detector: the bound is generous and says nothing about speed.
template <typename F> bool FinishesWithin(F f, std::chrono::seconds bound) {
    auto task = std::async(std::launch::async, f);
    if (task.wait_for(bound) != std::future_status::ready) {
        // The thread cannot be cancelled; leak it so the failure is reported rather than hung.
        new std::future<void>(std::move(task));
        return false;
    }
    task.get();
    return true;
}

// Records the chart's calls with fixed text metrics (7 units a character, 14 high), so the
// layout arithmetic can be followed without a font.
class CRecordingSurface : public CChartSurface {
  public:
    ChartPen SelectPen(const ChartPen& pen) override {
        Log("pen");
        return std::exchange(m_pen, pen);
    }
    ChartBrush SelectBrush(const ChartBrush& brush) override {
        Log("brush");
        return std::exchange(m_brush, brush);
    }
    ChartFont SelectFont(const ChartFont& font) override {
        Log("font " + std::to_string(font.pixelHeight));
        return std::exchange(m_font, font);
    }
    ChartSize GetTextExtent(std::string_view text) override {
        return {7 * static_cast<int>(text.size()), 14};
    }
    void SetBkColor(ChartColor) override { Log("bkcolor"); }
    void SetTextColor(ChartColor) override { Log("textcolor"); }
    void SetBkMode(bool) override { Log("bkmode"); }
    void PaintRegion(int l, int t, int r, int b) override { Log("region", l, t, r, b); }
    void MoveTo(int x, int y) override { Log("move", x, y); }
    void LineTo(int x, int y) override { Log("line", x, y); }
    void Rectangle(int l, int t, int r, int b) override { Log("rect", l, t, r, b); }
    void Ellipse(int l, int t, int r, int b) override { Log("ellipse", l, t, r, b); }
    void SetPixel(int x, int y, ChartColor) override { Log("pixel", x, y); }
    void TextOut(int, int, std::string_view text) override {
        texts.emplace_back(text);
        Log("text");
    }

    int Count(const std::string& op) const {
        int n = 0;
        for (const auto& c : calls) {
            n += c == op || c.rfind(op + " ", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    std::vector<std::string> calls;
    std::vector<std::string> texts;
    ChartPen m_pen{0x123456, 1};
    ChartBrush m_brush{0x654321};
    ChartFont m_font{"Some Face", 9, 700};

  private:
    template <typename... I> void Log(const std::string& op, I... v) {
        std::string s = op;
        ((s += " " + std::to_string(v)), ...);
        calls.push_back(s);
    }
};
