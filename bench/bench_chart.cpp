// SPDX-License-Identifier: GPL-3.0-or-later
// The flow-curve plot on three kinds of data against the floor of drawing the same pixels,
// the limit of writing every point's pixels, and a plotting library; ratios at the end.
//
// Data: a noise-free shear-thinning loop; a Herschel-Bulkley loop with 0.5 % seeded noise on
// both values; and the simulator's own readings of a run, converted as the program converts
// them (whole counts, so the points repeat a few pixels). 16384 points in a 570 x 390 picture,
// and the noisy loop again at 1,000,000 points.
//
// Every comparison is paired: one benchmark draws Velk and the other contender alternately in
// each iteration and times each with the thread's CPU clock, so a change of load on this shared
// machine hits both alike; its ratio is Velk's CPU time over the contender's. Repetitions are
// interleaved at random with the other benchmarks; the table gives the median ratio of the
// repetitions and their range.
//
// Contenders:
// - floor: exactly Velk's data pixels (checked at start-up against Velk's picture), each
//   distinct segment and mark written once, straight into the image: no axes, no labels.
// - pixel writes: the mark of every point written straight into the image, nothing skipped.
// - QCustomPlot default: a QCPGraph of the points, as it comes (a line, adaptive sampling).
// - QCustomPlot Velk's picture: up- and down-curve as two graphs with the line and marks of
//   Velk's look, with its adaptive sampling.
// --save_pictures=DIR writes every contender's last picture, to look at.

#include "Chart.h"
#include "Conversion.h"
#include "FlowCurvePlot.h"
#include "PainterSurface.h"
#include "PlotCanvas.h"
#include "SimulatedInstrument.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#ifdef VELK_BENCH_QCUSTOMPLOT
#include <QApplication>
#include <qcustomplot.h>
using BenchApp = QApplication;
#else
#include <QGuiApplication>
using BenchApp = QGuiApplication;
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPoints = 16384;
constexpr int kManyPoints = 1000000;
constexpr int kWidth = 570;
constexpr int kHeight = 390;
constexpr int kOverlays = 10;

std::string g_pictureDir;

void SavePicture(const QImage& img, const std::string& name) {
    if (!g_pictureDir.empty()) {
        img.save(QString::fromStdString(g_pictureDir + "/" + name + ".png"));
    }
}

double ThreadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double WallUs() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Data {
    std::vector<double> d;
    std::vector<double> tau;
    std::vector<double> ratio;
    std::vector<std::uint8_t> flags;
    void Add(double x, double y, std::uint8_t f = 0) {
        d.push_back(x);
        tau.push_back(y);
        ratio.push_back(y / x);
        flags.push_back(f);
    }
};

// A shear-thinning loop without noise: D up to its top and down again.
Data NoiseFreeLoop(int n, double k = 3.0) {
    Data data;
    for (int i = 0; i < n; ++i) {
        const int j = i < n / 2 ? i : n - 1 - i;
        const double d = 0.5 + j * (2000.0 / n);
        data.Add(d, k * std::pow(d, 0.6) * (i < n / 2 ? 1.0 : 0.92) + 0.05 * std::sin(i * 0.37));
    }
    return data;
}

// A Herschel-Bulkley loop (yield stress, thinning, a lower down-curve) with 0.5 % noise on
// both values from a seeded generator.
Data NoisyLoop(int n, double k = 3.0, std::uint32_t seed = 1) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> noise(-0.005, 0.005);
    Data data;
    for (int i = 0; i < n; ++i) {
        const int j = i < n / 2 ? i : n - 1 - i;
        const double d = 0.5 + j * (2000.0 / n);
        const double tau = (4.0 + k * std::pow(d, 0.6)) * (i < n / 2 ? 1.0 : 0.92);
        data.Add(d * (1 + noise(gen)), tau * (1 + noise(gen)));
    }
    return data;
}

// The simulator's readings of one run of n samples (up and down ramp), as the program converts
// them: D and tau in whole counts of the selected ranges.
Data DemoReadings(int n, std::uint32_t seed = 1) {
    SimOptions options;
    options.seed = seed;
    options.restSeconds = 0;
    options.holdSeconds = 0;
    options.rampUpSeconds = options.rampDownSeconds = n * kSimReadingPeriodSeconds / 2;
    Data data;
    for (int k = 0; k < n; ++k) {
        const RawReading r = SimulatedReading(options, k);
        const Sample s =
            ConvertReading(r.rawTau, r.rawD, options.head, options.tauRange, options.dRange);
        data.Add(s.d, s.tau, OutOfRangeFlags(r.rawTau, r.rawD));
        data.ratio.back() = s.ratio;
    }
    return data;
}

enum DataSet { kLoop, kNoisy, kDemo, kDataSets };
const char* const kDataNames[kDataSets] = {"loop", "noisy", "demo"};

Data MakeData(DataSet set, int n, int variant = 0) {
    switch (set) {
    case kLoop:
        return NoiseFreeLoop(n, 2.0 + 0.3 * variant + (variant == 0 ? 1.0 : 0.0));
    case kNoisy:
        return NoisyLoop(n, 2.0 + 0.3 * variant + (variant == 0 ? 1.0 : 0.0),
                         static_cast<std::uint32_t>(variant + 1));
    default:
        return DemoReadings(n, static_cast<std::uint32_t>(variant + 1));
    }
}

const Data& TheData(DataSet set, int n = kPoints) {
    static std::map<std::pair<int, int>, Data> cache;
    auto it = cache.find({set, n});
    if (it == cache.end()) {
        it = cache.emplace(std::make_pair(static_cast<int>(set), n), MakeData(set, n)).first;
    }
    return it->second;
}

// Ten runs of a kind, each with its own scale or seed, as overlays.
const std::vector<Data>& OverlayData(DataSet set) {
    static std::map<int, std::vector<Data>> cache;
    auto it = cache.find(set);
    if (it == cache.end()) {
        std::vector<Data> runs;
        for (int k = 0; k < kOverlays; ++k) {
            runs.push_back(MakeData(set, kPoints, k + 1));
        }
        it = cache.emplace(set, std::move(runs)).first;
    }
    return it->second;
}

// --- The floor: Velk's data pixels and nothing else -------------------------------------------

// A series as the floor draws it: points in order joined by one-pixel lines (both ends), and
// a mark of one shape at each point from firstMark on, all in one colour.
struct FloorSeries {
    const double* x = nullptr;
    const double* y = nullptr;
    int n = 0;
    std::uint32_t color = 0;
    ChartShape shape = ChartShape::Square;
    int firstMark = 0;
};

// What the floor needs of the chart's layout: the pixel mapping and the plot area.
struct FloorLayout {
    double x0 = 0, y0 = 0, xScale = 1, yScale = 1;
    ChartRect clip;
    int radius = 2;
};

FloorLayout LayoutOf(const CChart& c) {
    return {c.m_originX - c.m_xMin * c.m_xScale,
            c.m_originY + c.m_yMin * c.m_yScale,
            c.m_xScale,
            c.m_yScale,
            c.m_plot,
            c.MarkRadius()};
}

// Draws each distinct segment and each distinct mark once, by direct writes. The segment
// table is open addressing over the segment's two pixels, cleared by the slots it used.
class CFloor {
  public:
    void Draw(QImage& img, const FloorLayout& l, const std::vector<FloorSeries>& series) {
        img.fill(Qt::white);
        uchar* const bits = img.bits();
        const qsizetype stride = img.bytesPerLine();
        const int w = l.clip.right - l.clip.left + 2 * l.radius;
        const int h = l.clip.bottom - l.clip.top + 2 * l.radius;
        if (m_seen.size() != static_cast<std::size_t>(w) * h) {
            m_seen.assign(static_cast<std::size_t>(w) * h, 0);
        }
        for (const FloorSeries& s : series) {
            const std::uint32_t argb = 0xff000000u | s.color;
            auto plot = [&](int x, int y) {
                reinterpret_cast<std::uint32_t*>(bits + y * stride)[x] = argb;
            };
            Reserve(static_cast<std::size_t>(s.n));
            m_marks.clear();
            const Cover& cover = CoverOf(s.shape, l.radius);
            int px = 0, py = 0;
            bool have = false;
            bool prevMarked = false;
            for (int i = 0; i < s.n; ++i) {
                const int x = static_cast<int>(l.x0 + s.x[i] * l.xScale);
                const int y = static_cast<int>(l.y0 - s.y[i] * l.yScale);
                if (have && x == px && y == py) {
                    continue;
                }
                const bool marked = i >= s.firstMark;
                if (!have) {
                    plot(x, y);
                } else if (!(prevMarked && marked && cover.Hidden(x - px, y - py)) &&
                           Insert(px, py, x, y)) {
                    ForEachLinePixel(px, py, x, y, plot);
                }
                prevMarked = marked;
                if (i >= s.firstMark) {
                    std::uint8_t& seen = m_seen[static_cast<std::size_t>(
                        (y - l.clip.top + l.radius) * w + (x - l.clip.left + l.radius))];
                    if (!seen) {
                        seen = 1;
                        m_marks.push_back({x, y});
                    }
                }
                px = x;
                py = y;
                have = true;
            }
            const std::vector<ChartSpan>& spans = Spans(s.shape, l.radius);
            for (const ChartPoint& p : m_marks) {
                m_seen[static_cast<std::size_t>((p.y - l.clip.top + l.radius) * w +
                                                (p.x - l.clip.left + l.radius))] = 0;
                for (const ChartSpan& sp : spans) {
                    const int y = p.y + sp.dy;
                    if (y < l.clip.top || y >= l.clip.bottom) {
                        continue;
                    }
                    auto* line = reinterpret_cast<std::uint32_t*>(bits + y * stride);
                    const int a = std::max(p.x + sp.x0, l.clip.left);
                    const int b = std::min(p.x + sp.x1 + 1, l.clip.right);
                    for (int x = a; x < b; ++x) {
                        line[x] = argb;
                    }
                }
            }
            for (const std::uint32_t slot : m_used) {
                m_table[slot] = 0;
            }
            m_used.clear();
        }
    }

  private:
    // Segments between two marks (dx, dy) apart that lie wholly under them.
    struct Cover {
        int reach = 0;
        std::vector<bool> hidden;
        bool Hidden(int dx, int dy) const {
            return std::abs(dx) <= reach && std::abs(dy) <= reach &&
                   hidden[static_cast<std::size_t>((dy + reach) * (2 * reach + 1) + dx + reach)];
        }
    };
    static const Cover& CoverOf(ChartShape shape, int r) {
        static std::map<std::pair<int, int>, Cover> cache;
        auto it = cache.find({static_cast<int>(shape), r});
        if (it != cache.end()) {
            return it->second;
        }
        Cover c;
        c.reach = 2 * r + 2;
        const std::vector<ChartSpan>& spans = Spans(shape, r);
        auto under = [&](int x, int y) {
            for (const ChartSpan& sp : spans) {
                if (sp.dy == y && x >= sp.x0 && x <= sp.x1) {
                    return true;
                }
            }
            return false;
        };
        for (int dy = -c.reach; dy <= c.reach; ++dy) {
            for (int dx = -c.reach; dx <= c.reach; ++dx) {
                bool hidden = true;
                auto visit = [&](int x, int y) {
                    hidden = hidden && (under(x, y) || under(x - dx, y - dy));
                };
                ForEachLinePixel(0, 0, dx, dy, visit);
                c.hidden.push_back(hidden);
            }
        }
        return cache.emplace(std::make_pair(static_cast<int>(shape), r), std::move(c))
            .first->second;
    }
    void Reserve(std::size_t n) {
        std::size_t size = 1024;
        while (size < 2 * n) {
            size *= 2;
        }
        if (m_table.size() < size) {
            m_table.assign(size, 0);
        }
        m_mask = static_cast<std::uint32_t>(m_table.size() - 1);
    }
    // True when the segment is new.
    bool Insert(int ax, int ay, int bx, int by) {
        const std::uint64_t key = ((static_cast<std::uint64_t>(ax & 0xffff) << 48) |
                                   (static_cast<std::uint64_t>(ay & 0xffff) << 32) |
                                   (static_cast<std::uint64_t>(bx & 0xffff) << 16) |
                                   static_cast<std::uint64_t>(by & 0xffff)) +
                                  1;
        auto slot = static_cast<std::uint32_t>((key * 0x9e3779b97f4a7c15ull) >> 40) & m_mask;
        while (m_table[slot] != 0) {
            if (m_table[slot] == key) {
                return false;
            }
            slot = (slot + 1) & m_mask;
        }
        m_table[slot] = key;
        m_used.push_back(slot);
        return true;
    }
    static const std::vector<ChartSpan>& Spans(ChartShape shape, int r) {
        static std::map<std::pair<int, int>, std::vector<ChartSpan>> cache;
        auto it = cache.find({static_cast<int>(shape), r});
        if (it == cache.end()) {
            it = cache.emplace(std::make_pair(static_cast<int>(shape), r), ChartMarkSpans(shape, r))
                     .first;
        }
        return it->second;
    }

    std::vector<std::uint64_t> m_table;
    std::vector<std::uint32_t> m_used;
    std::uint32_t m_mask = 0;
    std::vector<std::uint8_t> m_seen;
    std::vector<ChartPoint> m_marks;
};

// The floor's series for a plot of the run (up-curve to the first largest D, then the
// down-curve from there) and its overlays, in Velk's colours and shapes.
std::vector<FloorSeries> FloorSeriesOf(const Data* run, const std::vector<Data>* overlays) {
    std::vector<FloorSeries> out;
    if (overlays) {
        constexpr ChartShape shapes[] = {ChartShape::Circle, ChartShape::Diamond};
        int k = 0;
        for (const Data& o : *overlays) {
            out.push_back({o.d.data(), o.tau.data(), static_cast<int>(o.d.size()),
                           OverlayColor(k + 1), shapes[k % 2], 0});
            ++k;
        }
    }
    if (run) {
        const int n = static_cast<int>(run->d.size());
        const int split =
            static_cast<int>(std::max_element(run->d.begin(), run->d.end()) - run->d.begin());
        out.push_back({run->d.data(), run->tau.data(), split + 1, kUpColor, ChartShape::Square, 0});
        out.push_back({run->d.data() + split, run->tau.data() + split, n - split, kDownColor,
                       ChartShape::Triangle, 1});
    }
    return out;
}

bool IsDataColour(QRgb c) {
    return (c & 0xffffffu) != 0xffffffu && (c & 0xffffffu) != 0;
}

// The floor's picture must hold exactly Velk's data pixels; stops the bench when it does not.
void CheckFloor(const QImage& velk, const QImage& floor, const ChartRect& plot, const char* what) {
    long long pixels = 0;
    for (int y = plot.top; y < plot.bottom; ++y) {
        for (int x = plot.left; x < plot.right; ++x) {
            const QRgb v = velk.pixel(x, y);
            const QRgb f = floor.pixel(x, y);
            const bool data = IsDataColour(v);
            if (data != ((f & 0xffffffu) != 0xffffffu) || (data && v != f)) {
                std::fprintf(stderr, "floor of %s differs from Velk's picture at %d,%d\n", what, x,
                             y);
                std::exit(1);
            }
            pixels += data ? 1 : 0;
        }
    }
    std::printf("floor of %-12s checked: the same %lld data pixels as Velk's picture\n", what,
                pixels);
}

// --- Contenders --------------------------------------------------------------------------------

// Velk's plot of the run (and overlays), drawn whole into its picture.
struct VelkDraw {
    QImage img = CreateChartImage(kWidth, kHeight);
    CFlowCurvePlot plot;
    VelkDraw(const Data* run, const std::vector<Data>* overlays) {
        if (overlays) {
            int k = 0;
            for (const Data& o : *overlays) {
                ++k;
                plot.AddOverlay({"run " + std::to_string(k), OverlayColor(k), o.d, o.tau});
            }
        }
        if (run) {
            plot.SetSamples(run->d.data(), run->tau.data(), run->ratio.data(),
                            static_cast<int>(run->d.size()));
        }
        Draw();
    }
    void Draw() {
        QPainter painter(&img);
        CPainterSurface dc(painter);
        benchmark::DoNotOptimize(plot.Draw(dc, ChartRectInPicture(kWidth, kHeight)));
    }
};

// The 3 x 3 mark of every point at its pixel, written straight into the image.
struct PixelWrites {
    QImage img = CreateChartImage(kWidth, kHeight);
    std::vector<QPoint> pixels;
    PixelWrites(const Data& run, const FloorLayout& l) {
        for (std::size_t i = 0; i < run.d.size(); ++i) {
            pixels.emplace_back(static_cast<int>(l.x0 + run.d[i] * l.xScale),
                                static_cast<int>(l.y0 - run.tau[i] * l.yScale));
        }
    }
    void Draw() {
        img.fill(Qt::white);
        uchar* bits = img.bits();
        const qsizetype stride = img.bytesPerLine();
        for (const QPoint& p : pixels) {
            for (int dy = -1; dy <= 1; ++dy) {
                auto* line = reinterpret_cast<std::uint32_t*>(bits + (p.y() + dy) * stride);
                for (int dx = -1; dx <= 1; ++dx) {
                    line[p.x() + dx] = 0xff000000u | kUpColor;
                }
            }
        }
        benchmark::DoNotOptimize(bits);
    }
};

#ifdef VELK_BENCH_QCUSTOMPLOT
// QCustomPlot drawing the points into a picture of the same size with its axes, ticks and
// labels, axes rescaled once. Default: one QCPGraph as it comes. Velk's look: up- and
// down-curve as graphs with Velk's colours, line and 5-pixel marks, adaptive sampling on (its
// default). Graphs are given the points unsorted, as they are: told they were sorted by D, it
// would take the range from the first and last point.
struct QcpDraw {
    QImage img = CreateChartImage(kWidth, kHeight);
    std::unique_ptr<QCustomPlot> plot = std::make_unique<QCustomPlot>();
    QcpDraw(const Data& run, bool velkLook) {
        plot->resize(kWidth, kHeight);
        auto add = [&](std::size_t from, std::size_t to, QColor color,
                       QCPScatterStyle::ScatterShape shape) {
            QCPGraph* graph = plot->addGraph();
            graph->setData(QVector<double>(run.d.begin() + from, run.d.begin() + to),
                           QVector<double>(run.tau.begin() + from, run.tau.begin() + to));
            if (velkLook) {
                graph->setPen(QPen(color));
                graph->setScatterStyle(QCPScatterStyle(shape, color, color, 5));
            }
        };
        if (velkLook) {
            const std::size_t split = static_cast<std::size_t>(
                std::max_element(run.d.begin(), run.d.end()) - run.d.begin());
            add(0, split + 1, QColor::fromRgb(0xff000000u | kUpColor), QCPScatterStyle::ssSquare);
            add(split, run.d.size(), QColor::fromRgb(0xff000000u | kDownColor),
                QCPScatterStyle::ssTriangleInverted);
        } else {
            add(0, run.d.size(), Qt::blue, QCPScatterStyle::ssNone);
        }
        plot->rescaleAxes();
    }
    void Draw() {
        QCPPainter painter(&img);
        plot->toPainter(&painter, kWidth, kHeight);
    }
};
#endif

// --- Paired measurement ------------------------------------------------------------------------

// Draws a and b alternately (which goes first alternates too) and keeps each one's thread CPU
// time and wall time; the ratio of the repetition is a's CPU over b's.
void Paired(benchmark::State& state, const std::function<void()>& a,
            const std::function<void()>& b) {
    double cpuA = 0, cpuB = 0, wallA = 0, wallB = 0;
    bool aFirst = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const bool isA = (k == 0) == aFirst;
            const double c0 = ThreadCpuUs();
            const double w0 = WallUs();
            (isA ? a : b)();
            const double c = ThreadCpuUs() - c0;
            const double w = WallUs() - w0;
            (isA ? cpuA : cpuB) += c;
            (isA ? wallA : wallB) += w;
        }
        aFirst = !aFirst;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["a_cpu_us"] = cpuA / n;
    state.counters["b_cpu_us"] = cpuB / n;
    state.counters["a_wall_us"] = wallA / n;
    state.counters["ratio"] = cpuA / cpuB;
}

struct PairInfo {
    std::string what;
    std::string a;
    std::string b;
    std::string goal;
};
std::vector<PairInfo> g_pairs;

void AddPair(const std::string& name, PairInfo info, std::function<void(benchmark::State&)> body) {
    info.what = name;
    g_pairs.push_back(info);
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& s) {
        body(s);
    })->Unit(benchmark::kMicrosecond);
}

void RegisterDrawPairs(DataSet set) {
    const std::string data = kDataNames[set];
    {
        VelkDraw velk(&TheData(set), nullptr);
        CFloor floor;
        QImage img = CreateChartImage(kWidth, kHeight);
        floor.Draw(img, LayoutOf(*velk.plot.Chart()), FloorSeriesOf(&TheData(set), nullptr));
        CheckFloor(velk.img, img, velk.plot.Chart()->m_plot, data.c_str());
    }
    AddPair("Draw/" + data + "/floor", {"", "Velk", "same-picture floor", "<= 1.2"},
            [set, data](benchmark::State& state) {
                VelkDraw velk(&TheData(set), nullptr);
                CFloor floor;
                QImage img = CreateChartImage(kWidth, kHeight);
                const FloorLayout layout = LayoutOf(*velk.plot.Chart());
                const auto series = FloorSeriesOf(&TheData(set), nullptr);
                Paired(
                    state, [&] { velk.Draw(); }, [&] { floor.Draw(img, layout, series); });
                SavePicture(velk.img, "velk_" + data);
                SavePicture(img, "floor_" + data);
            });
    AddPair("Draw/" + data + "/pixel_writes", {"", "Velk", "pixel-write limit", ""},
            [set, data](benchmark::State& state) {
                VelkDraw velk(&TheData(set), nullptr);
                PixelWrites limit(TheData(set), LayoutOf(*velk.plot.Chart()));
                Paired(
                    state, [&] { velk.Draw(); }, [&] { limit.Draw(); });
                SavePicture(limit.img, "pixel_writes_" + data);
            });
#ifdef VELK_BENCH_QCUSTOMPLOT
    for (const bool look : {false, true}) {
        AddPair("Draw/" + data + (look ? "/qcp_velk_look" : "/qcp_default"),
                {"", "Velk", look ? "QCustomPlot, Velk's look" : "QCustomPlot default",
                 look ? "" : "< 1"},
                [set, data, look](benchmark::State& state) {
                    VelkDraw velk(&TheData(set), nullptr);
                    QcpDraw qcp(TheData(set), look);
                    Paired(
                        state, [&] { velk.Draw(); }, [&] { qcp.Draw(); });
                    SavePicture(qcp.img,
                                std::string(look ? "qcp_velk_look_" : "qcp_default_") + data);
                });
    }
#endif
}

void RegisterManyPoints() {
    const std::string data = "noisy_1M";
    AddPair("Draw/" + data + "/floor", {"", "Velk", "same-picture floor", ""},
            [data](benchmark::State& state) {
                const Data& run = TheData(kNoisy, kManyPoints);
                VelkDraw velk(&run, nullptr);
                CFloor floor;
                QImage img = CreateChartImage(kWidth, kHeight);
                const FloorLayout layout = LayoutOf(*velk.plot.Chart());
                const auto series = FloorSeriesOf(&run, nullptr);
                Paired(
                    state, [&] { velk.Draw(); }, [&] { floor.Draw(img, layout, series); });
                SavePicture(velk.img, "velk_" + data);
            });
#ifdef VELK_BENCH_QCUSTOMPLOT
    AddPair("Draw/" + data + "/qcp_velk_look",
            {"", "Velk", "QCustomPlot, Velk's look, adaptive sampling", "< 1"},
            [data](benchmark::State& state) {
                const Data& run = TheData(kNoisy, kManyPoints);
                VelkDraw velk(&run, nullptr);
                QcpDraw qcp(run, true);
                Paired(
                    state, [&] { velk.Draw(); }, [&] { qcp.Draw(); });
                SavePicture(qcp.img, "qcp_velk_look_" + data);
            });
#endif
}

// Ten overlays and the view moved by 3 pixels each step, the whole picture drawn again, against
// the floor drawing the same overlays' pixels at the same layout.
void RegisterPan(DataSet set) {
    const std::string data = kDataNames[set];
    {
        VelkDraw velk(nullptr, &OverlayData(set));
        velk.plot.PanBy(3, 0);
        velk.Draw();
        CFloor floor;
        QImage img = CreateChartImage(kWidth, kHeight);
        floor.Draw(img, LayoutOf(*velk.plot.Chart()), FloorSeriesOf(nullptr, &OverlayData(set)));
        CheckFloor(velk.img, img, velk.plot.Chart()->m_plot, ("pan " + data).c_str());
    }
    AddPair("Pan10/" + data + "/floor",
            {"", "Velk, one pan step", "same-picture floor", "<= 1.5, < 8 ms wall"},
            [set, data](benchmark::State& state) {
                VelkDraw velk(nullptr, &OverlayData(set));
                CFloor floor;
                QImage img = CreateChartImage(kWidth, kHeight);
                const auto series = FloorSeriesOf(nullptr, &OverlayData(set));
                int step = 0;
                FloorLayout layout = LayoutOf(*velk.plot.Chart());
                Paired(
                    state,
                    [&] {
                        velk.plot.PanBy(++step % 2 == 0 ? 3 : -3, 0);
                        velk.Draw();
                        layout = LayoutOf(*velk.plot.Chart());
                    },
                    [&] { floor.Draw(img, layout, series); });
                SavePicture(velk.img, "velk_pan10_" + data);
            });
}

// The hover's hit test at the pixel of a point, over 1,000 points against 10 x 16384.
void RegisterHover() {
    AddPair("Hover/163840_vs_1000", {"", "hover, 10 x 16384 points", "hover, 1,000 points", "~ 1"},
            [](benchmark::State& state) {
                const Data small = NoisyLoop(1000);
                VelkDraw few(&small, nullptr);
                VelkDraw many(nullptr, &OverlayData(kNoisy));
                int k = 0;
                auto hover = [&k](const CFlowCurvePlot& plot) {
                    const ChartRect& r = plot.Chart()->m_plot;
                    ++k;
                    benchmark::DoNotOptimize(plot.HitTest(r.left + (k * 37) % (r.right - r.left),
                                                          r.top + (k * 53) % (r.bottom - r.top),
                                                          6));
                };
                Paired(
                    state, [&] { hover(many.plot); }, [&] { hover(few.plot); });
            });
}

// A repaint during a run: five new samples (the form repaints on every fifth) onto the kept
// picture. The down-curve stays inside the ranges, so no full draw is needed.
void BM_VelkRunRepaint5(benchmark::State& state) {
    const Data& run = TheData(kLoop);
    CPlotCanvas canvas;
    const QSize size(kWidth, kHeight);
    const int start = kPoints / 2 + 100;
    int count = start;
    canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), count);
    canvas.Update(size);
    for (auto _ : state) {
        if (count + 5 > kPoints) {
            state.PauseTiming();
            count = start;
            canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), count);
            canvas.Update(size);
            state.ResumeTiming();
        }
        count += 5;
        canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), count);
        benchmark::DoNotOptimize(canvas.Update(size).constBits());
    }
    state.counters["full_draws"] = canvas.FullDraws();
}
BENCHMARK(BM_VelkRunRepaint5)->Unit(benchmark::kMicrosecond);

// Keeps every repetition's counters of the paired benchmarks and prints the table at the end.
class CPairReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The console shows the aggregates of repeated runs; the table needs every repetition.
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) {
                shown.push_back(r);
            }
        }
        ConsoleReporter::ReportRuns(shown);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) {
                continue;
            }
            const auto it = r.counters.find("ratio");
            if (it == r.counters.end()) {
                continue;
            }
            Reps& reps = m_reps[r.run_name.function_name];
            reps.ratio.push_back(it->second.value);
            reps.a.push_back(r.counters.at("a_cpu_us").value);
            reps.b.push_back(r.counters.at("b_cpu_us").value);
            reps.wall.push_back(r.counters.at("a_wall_us").value);
        }
    }

    void PrintTable() const {
        std::printf("\nPaired CPU-time ratios, median of the repetitions [range]:\n");
        std::printf("%-26s %-22s %-44s %8s %17s %10s %10s %10s  %s\n", "benchmark", "measured",
                    "against", "ratio", "range", "cpu us", "vs cpu us", "wall us", "goal");
        for (const PairInfo& p : g_pairs) {
            const auto it = m_reps.find(p.what);
            if (it == m_reps.end()) {
                continue;
            }
            const Reps& r = it->second;
            std::printf("%-26s %-22s %-44s %8.3f   [%6.3f-%6.3f] %10.1f %10.1f %10.1f  %s\n",
                        p.what.c_str(), p.a.c_str(), p.b.c_str(), Median(r.ratio), Min(r.ratio),
                        Max(r.ratio), Median(r.a), Median(r.b), Median(r.wall), p.goal.c_str());
        }
    }

  private:
    struct Reps {
        std::vector<double> ratio, a, b, wall;
    };
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    static double Min(const std::vector<double>& v) {
        return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    }
    static double Max(const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    }
    std::map<std::string, Reps> m_reps;
};

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    BenchApp app(argc, argv);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--save_pictures=", 0) == 0) {
            g_pictureDir = a.substr(16);
        } else {
            args.push_back(argv[i]);
        }
    }
    for (int set = 0; set < kDataSets; ++set) {
        RegisterDrawPairs(static_cast<DataSet>(set));
    }
    RegisterManyPoints();
    for (int set = 0; set < kDataSets; ++set) {
        RegisterPan(static_cast<DataSet>(set));
    }
    RegisterHover();
    // Interleaved repetitions unless told otherwise: a load change on a shared machine then
    // hits every contender alike.
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool toldRepetitions = false;
    bool toldInterleave = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string a = args[i];
        toldRepetitions = toldRepetitions || a.rfind("--benchmark_repetitions", 0) == 0;
        toldInterleave =
            toldInterleave || a.rfind("--benchmark_enable_random_interleaving", 0) == 0;
    }
    if (!toldRepetitions) {
        args.push_back(repetitions.data());
    }
    if (!toldInterleave) {
        args.push_back(interleave.data());
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    CPairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
