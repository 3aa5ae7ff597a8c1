// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Chart.h"
#include "ChartSurface.h"
#include "Units.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CVelkDoc;

// The form's plot area on the form's surface.
constexpr int kPlotLeft = 130;
constexpr int kPlotTop = 10;
constexpr int kPlotRight = 700;
constexpr int kPlotBottom = 400;

// Plot modes of the form's buttons, by id.
constexpr int kPlotTau = 0;
constexpr int kPlotRatio = 1;
constexpr int kPlotLog = 2;
constexpr int kPlotViscosity = 3;

// Everything that differs between the plot modes, for the form's buttons, velk-plot's --mode
// and the chart.
struct PlotModeInfo {
    int id;
    const char* buttonText;
    const char* cliName;
    bool ratio;         // tau/D up the y axis, else tau
    ChartAxisKind axes; // both axes
    const char* xTitle;
    const char* yTitle; // in SI units
    const char* yName;  // the quantity up the y axis, before its unit
};

inline constexpr PlotModeInfo kPlotModes[] = {
    {kPlotTau, "tau(D)", "tau", false, ChartAxisKind::Linear, "D [1/s]", "τ [Pa]", "τ"},
    {kPlotRatio, "tau(D)/D", "ratio", true, ChartAxisKind::Linear, "D [1/s]", "τ/D [Pa·s]", "τ/D"},
    {kPlotLog, "log tau (log D)", "log", false, ChartAxisKind::Log, "D [1/s]", "τ [Pa]", "τ"},
    // The viscosity curve: eta = tau/D over decades of both.
    {kPlotViscosity, "eta(D)", "viscosity", true, ChartAxisKind::Log, "D [1/s]", "η [Pa·s]", "η"},
};

// The y axis' title of the mode in the units chosen ("η [mPa·s]", "τ [dyn/cm²]").
std::string PlotYTitle(const PlotModeInfo& mode, const UnitChoice& units);

// The mode with this id; any other id is the log mode, as the form has always read it.
const PlotModeInfo& PlotModeOf(int id);
const PlotModeInfo* PlotModeByCliName(std::string_view name);

// Okabe-Ito colours: told apart with any colour vision and in grey print.
constexpr ChartColor kUpColor = ChartRgb(0x00, 0x72, 0xb2);   // blue
constexpr ChartColor kDownColor = ChartRgb(0xe6, 0x9f, 0x00); // orange
constexpr ChartColor kFitColor = ChartRgb(0, 0, 0);
// Out-of-range bits of a sample as run control sets them (the chart knows no instrument).
constexpr std::uint8_t kFlowTauOutOfRange = 1;
constexpr std::uint8_t kFlowDOutOfRange = 2;
// Readings the range cut off: vermilion, apart from both curves.
constexpr ChartColor kOutOfRangeColor = ChartRgb(0xd5, 0x5e, 0x00);
constexpr int kFlowMaxOverlays = 10;

// Saved points drawn beside the run's, in their own colour, with a name for the legend.
struct FlowCurveOverlay {
    std::string name;
    ChartColor color = 0;
    std::vector<double> d;
    std::vector<double> tau;
};

// A fitted model's line, D ascending, with its name for the legend.
struct FlowCurveFit {
    std::vector<double> d;
    std::vector<double> tau;
    std::string name;
    bool Empty() const { return d.empty(); }
};

// A tolerance band about a reference curve (a golden batch's): its lower and upper line at each
// D, D ascending, with a name for the legend.
struct FlowCurveBand {
    std::vector<double> d, low, high;
    std::string name;
    bool Empty() const { return d.empty(); }
};
// Bluish green: apart from both curves, the fit and the out-of-range marks.
constexpr ChartColor kBandColor = ChartRgb(0x00, 0x9e, 0x73);

// The colour of the overlay at index k, one the run's curves do not use.
ChartColor OverlayColor(int k);

// The point nearest to a pixel.
struct FlowCurveHit {
    int overlay = -1; // -1: the run's samples; else the overlay's index
    int index = 0;    // the sample's index in the run's arrays, or the overlay's point
    double d = 0.0;
    double tau = 0.0;
    double ratio = 0.0;
    // The reading's out-of-range bits: its values are the range's limit, not the liquid's.
    std::uint8_t outOfRange = 0;
    ChartPoint pixel;
};

// The flow curve of a run, with overlays and a fitted curve, in one of the plot modes. The run
// is split at its largest D into the up-curve and the down-curve. In the tau/D and the log mode,
// samples whose |D| is below the instrument's resolution are left out (their tau/D and log D are
// noise), and a note says how many. Readings the range cut off are not part of either curve:
// they are marked at the edge of the plot, in a series of their own ("out of range"). It keeps the
// chart of its last draw, for the incremental draw during a run, the hit test and the zoom.
class CFlowCurvePlot {
  public:
    // The run's arrays, read in place; outOfRange may be null (no marks). The arrays may grow
    // between draws (only appended to); call again with the new count.
    void SetSamples(const double* d, const double* tau, const double* ratio, int count,
                    const std::uint8_t* outOfRange = nullptr);
    void SetMode(int mode);
    int Mode() const { return m_mode; }
    // One count of D at the selected range; 0 keeps every sample in the tau/D mode.
    void SetDResolution(double step);
    // The units the y axis shows tau or eta in; the arrays stay in SI.
    void SetUnits(const UnitChoice& units);
    const UnitChoice& Units() const { return m_units; }
    // A line under the empty axes shown while there is nothing to plot (no points, no overlay):
    // what to do to get points. Empty leaves the plot area blank.
    void SetEmptyHint(std::string hint);

    // False when kFlowMaxOverlays are shown already.
    bool AddOverlay(FlowCurveOverlay overlay);
    void RemoveOverlay(int index);
    const std::vector<FlowCurveOverlay>& Overlays() const { return m_overlays; }
    // The fitted model as a line through its points (D ascending); an empty curve removes it.
    void SetFit(std::vector<double> d, std::vector<double> tau, std::string name);
    // The same, kept until the next full draw: while a run adds samples the picture is only
    // drawn on, and a new line every few samples would make every repaint a full one.
    void SetFitAtNextFullDraw(std::vector<double> d, std::vector<double> tau, std::string name);
    bool HasFit() const { return !m_fitD.empty(); }
    // The band drawn as its two lines; an empty band removes it.
    void SetBand(FlowCurveBand band);
    const FlowCurveBand& Band() const { return m_band; }

    // A set view; the automatic ranges again with ResetView. The zoom and pan work from the
    // last draw's layout; they set the view and return it, or nothing before any draw.
    void SetView(const ChartView& view);
    void ResetView();
    bool IsAutoView() const { return !m_view.has_value(); }
    std::optional<ChartView> View() const;
    std::optional<ChartView> ZoomAbout(int px, int py, double factor);
    std::optional<ChartView> PanBy(int dx, int dy);
    std::optional<ChartView> ZoomTo(const ChartRect& pixels);

    // The point drawn nearest to (px, py), within maxDistance pixels.
    std::optional<FlowCurveHit> HitTest(int px, int py, int maxDistance) const;
    // Samples left out by the tau/D resolution rule at the last draw.
    int LeftOut() const { return m_leftOut; }

    // The whole picture in rect; dpiScale is the display's dots per inch / 96. False when
    // nothing could be drawn (no point with a place on the axes, or an area too small).
    bool Draw(CChartSurface& dc, const ChartRect& rect, double dpiScale = 1.0);
    // Only the samples added since the last draw, when that gives the same picture as Draw;
    // false when Draw is needed.
    bool DrawNew(CChartSurface& dc);

    // The chart of the last draw; null before one.
    const CChart* Chart() const { return m_chart ? &*m_chart : nullptr; }
    // Off only to check that thinning to one mark per pixel changes no pixel.
    bool m_thinPixels = true;

  private:
    // Takes the run's samples from m_done on into the plotted arrays; false when the split or
    // the note changed, which needs a full draw.
    bool TakeSamples();
    void Rebuild();
    void SetSeries();

    const double* m_d = nullptr;
    const double* m_tau = nullptr;
    const double* m_ratio = nullptr;
    const std::uint8_t* m_outOfRange = nullptr;
    // The D span (on the axis) of readings cut off in tau only.
    double m_outXMin = std::numeric_limits<double>::infinity();
    double m_outXMax = -std::numeric_limits<double>::infinity();
    int m_count = 0;
    int m_mode = kPlotTau;
    double m_dResolution = 0.0;
    UnitChoice m_units;
    // SI per unit of the y axis: the plotted y values are the arrays' divided by it.
    double YPerUnit() const;
    std::vector<FlowCurveOverlay> m_overlays;
    std::vector<double> m_fitD;
    std::vector<double> m_fitTau;
    std::string m_fitName;
    std::optional<FlowCurveFit> m_pendingFit;
    FlowCurveBand m_band;
    std::vector<double> m_bandLowY, m_bandHighY;
    std::optional<ChartView> m_view;

    // The run's plotted points in sample order, with their sample index and flag.
    std::vector<double> m_x;
    std::vector<double> m_y;
    std::vector<int> m_index;
    std::vector<std::uint8_t> m_flags;
    // The out-of-range readings: where they are marked (+-inf: at an edge) and their sample.
    std::vector<double> m_outX;
    std::vector<double> m_outY;
    std::vector<int> m_outIndex;
    int m_done = 0;
    int m_split = 0; // the up-curve is 0..m_split, the down-curve m_split on
    int m_leftOut = 0;
    // The overlays' and the fit's points in the mode's values.
    std::vector<std::vector<double>> m_overlayY;
    std::vector<double> m_fitY;
    // Extents in axis units of the run's plotted points, kept as they arrive, and of the
    // overlays and the fit.
    ChartView m_runExtents;
    ChartView m_otherExtents;
    void Extend(ChartView& extents, double x, double y) const;
    std::optional<CChart> m_chart;
    // The points of the last draw by pixel, for the hit test: per pixel of the plot area the
    // last point drawn there (the one on top), as an index into the points in drawing order.
    // Made at the first hit test after a draw, so a hover costs the same at any number of points.
    struct HoverPoint {
        int overlay = -1;
        int index = 0;
        ChartPoint pixel;
    };
    struct HoverIndex {
        bool valid = false;
        ChartRect area;
        std::vector<std::int32_t> top; // per pixel: into points, or -1
        std::vector<HoverPoint> points;
        std::vector<std::int32_t> outside; // points drawn outside the area (marks at an edge)
    };
    mutable HoverIndex m_hover;
    void BuildHoverIndex() const;
    std::string m_note;
    std::string m_emptyHint;
    // Something other than appended samples changed: the next picture is a full draw.
    bool m_dirty = true;
    // The plotted arrays must be made again from the sources (not only appended to).
    bool m_rebuild = true;
};

// The chart rectangle inside a picture of width x height: the background region reaches
// 3 pixels beyond it left and top, 4 right and 5 below, so it fills the picture exactly.
ChartRect ChartRectInPicture(int width, int height);

// Draws the plot rectangle and, when the document holds points, the flow curve of plotMode.
// Reads the document only. dResolution: one count of D (tau/D mode), 0 for none. fit: a model's
// line drawn over the points, or null.
void DrawFlowCurve(CChartSurface& dc, const CVelkDoc& doc, int plotMode, double dResolution = 0.0,
                   double dpiScale = 1.0, const FlowCurveFit* fit = nullptr);

// The same picture with the plot rectangle at (left, top)-(right, bottom) instead of the form's.
void DrawFlowCurveIn(CChartSurface& dc, const CVelkDoc& doc, int plotMode, int left, int top,
                     int right, int bottom, double dResolution = 0.0, double dpiScale = 1.0,
                     const FlowCurveFit* fit = nullptr);
