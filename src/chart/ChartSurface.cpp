// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChartSurface.h"

#include <algorithm>
#include <cstdlib>

std::vector<ChartSpan> ChartMarkSpans(ChartShape shape, int radius) {
    const int r = std::max(radius, 0);
    std::vector<ChartSpan> spans;
    for (int dy = -r; dy <= r; ++dy) {
        switch (shape) {
        case ChartShape::Square:
            spans.push_back({dy, -r, r});
            break;
        case ChartShape::Circle: {
            // r * r + r rounds the outline like a disc drawn at half-pixel centres.
            int half = 0;
            while ((half + 1) * (half + 1) + dy * dy <= r * r + r) {
                ++half;
            }
            spans.push_back({dy, -half, half});
            break;
        }
        case ChartShape::Diamond: {
            const int half = r - std::abs(dy);
            spans.push_back({dy, -half, half});
            break;
        }
        case ChartShape::Triangle: {
            // Pointing down: the full width on top, one pixel at the tip.
            const int half = (r - dy) / 2;
            spans.push_back({dy, -half, half});
            break;
        }
        case ChartShape::Cross:
            if (dy == 0) {
                spans.push_back({0, 0, 0});
            } else {
                spans.push_back({dy, -std::abs(dy), -std::abs(dy)});
                spans.push_back({dy, std::abs(dy), std::abs(dy)});
            }
            break;
        }
    }
    return spans;
}

void CChartSurface::DrawMarks(ChartShape shape, int radius, ChartColor color,
                              const ChartPoint* points, int count, const ChartRect& clip) {
    if (count <= 0) {
        return;
    }
    const std::vector<ChartSpan> spans = ChartMarkSpans(shape, radius);
    const ChartBrush old = SelectBrush(ChartBrush{color});
    for (int i = 0; i < count; ++i) {
        const ChartPoint p = points[i];
        for (const ChartSpan& s : spans) {
            const int y = p.y + s.dy;
            const int x0 = std::max(p.x + s.x0, clip.left);
            const int x1 = std::min(p.x + s.x1 + 1, clip.right);
            if (y >= clip.top && y < clip.bottom && x0 < x1) {
                PaintRegion(x0, y, x1, y + 1);
            }
        }
    }
    SelectBrush(old);
}

void CChartSurface::DrawPolyline(ChartColor color, const ChartPoint* points, int count) {
    if (count <= 0) {
        return;
    }
    const ChartPen old = SelectPen(ChartPen{color, 1});
    MoveTo(points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) {
        LineTo(points[i].x, points[i].y);
    }
    // LineTo leaves out its end point; the polyline includes it.
    SetPixel(points[count - 1].x, points[count - 1].y, color);
    SelectPen(old);
}
