#pragma once

#include "ChartSurface.h"

class CVelkDoc;

// The form's plot area on the form's surface.
constexpr int kPlotLeft = 130;
constexpr int kPlotTop = 10;
constexpr int kPlotRight = 700;
constexpr int kPlotBottom = 400;

// Plot modes of the form's radio buttons.
constexpr int kPlotTau = 0;
constexpr int kPlotRatio = 1;
constexpr int kPlotLog = 2;

// Draws the plot rectangle and, when the document holds points, the flow curve of plotMode:
// tau(D), tau(D)/D, or log10 tau against log10 D. Reads the document only.
void DrawFlowCurve(CChartSurface& dc, const CVelkDoc& doc, int plotMode);

// The same picture with the plot rectangle at (left, top)-(right, bottom) instead of the form's.
void DrawFlowCurveIn(CChartSurface& dc, const CVelkDoc& doc, int plotMode, int left, int top,
                     int right, int bottom);
