#include "FlowCurvePlot.h"

#include "Chart.h"
#include "VelkDoc.h"

#include <algorithm>
#include <cmath>

namespace {

double Log10(double v) {
    return std::log10(v);
}

} // namespace

void DrawFlowCurveIn(CChartSurface& dc, const CVelkDoc& doc, int plotMode, int left, int top,
                     int right, int bottom) {
    dc.Rectangle(left, top, right, bottom);
    const int count = std::clamp(doc.m_count, 0, kCapacity);
    if (count == 0) {
        return;
    }
    CChart chart(dc, ChartRect{left, top, right, bottom});
    if (plotMode == kPlotTau || plotMode == kPlotRatio) {
        const double* y = plotMode == kPlotTau ? doc.m_tau : doc.m_ratio;
        chart.AddSeries(count, doc.m_d, y, 2, kChartDouble, kChartDouble, 1, 1, nullptr, nullptr);
    } else {
        // Only points with positive tau and D have a logarithm; without one the area stays bare.
        bool any = false;
        for (int i = 0; i < count && !any; ++i) {
            any = doc.m_tau[i] > 0 && doc.m_d[i] > 0 && std::isfinite(doc.m_tau[i]) &&
                  std::isfinite(doc.m_d[i]);
        }
        if (!any) {
            return;
        }
        chart.AddSeries(count, doc.m_d, doc.m_tau, 2, kChartDouble, kChartDouble, 1, 1, Log10,
                        Log10);
    }
    chart.Draw();
}

void DrawFlowCurve(CChartSurface& dc, const CVelkDoc& doc, int plotMode) {
    DrawFlowCurveIn(dc, doc, plotMode, kPlotLeft, kPlotTop, kPlotRight, kPlotBottom);
}
