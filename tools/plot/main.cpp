// SPDX-License-Identifier: GPL-3.0-or-later
// velk-plot: renders a data file's points with the form's chart into a PNG or SVG file.

#include "AtomicFile.h"
#include "CommandLine.h"
#include "Conversion.h"
#include "FlowCurvePlot.h"
#include "PainterSurface.h"
#include "VelkDoc.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#if VELK_HAVE_SVG
#include <QSvgGenerator>
#endif

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr int kMinSize = 100;
constexpr int kMaxSize = 10000;

const char kUsage[] =
    "usage: velk-plot --in DATA_FILE --mode tau|ratio|log|viscosity --out FILE.png|FILE.svg\n"
    "                 [--width W --height H] [--d-range 1|10|100]\n"
    "Renders the points of a data file as the measurement form plots them.\n"
    "  --mode tau    tau against D\n"
    "  --mode ratio  tau/D against D (samples with |D| below one count of D are left out)\n"
    "  --mode log    tau against D on logarithmic axes (points with tau or D <= 0 are left out)\n"
    "  --mode viscosity  eta = tau/D against D on logarithmic axes\n"
    "  --width, --height  picture size in pixels, 100 to 10000 (default 570 x 390)\n"
    "  --d-range     the D range of the run, for the count of D (default 1)\n";

bool ParseSize(std::string_view text, int& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && value >= kMinSize &&
           value <= kMaxSize;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[s.size() - n + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) {
            return false;
        }
    }
    return true;
}

void Render(QPainter& painter, const CVelkDoc& doc, int mode, int dRange, int width, int height) {
    CPainterSurface surface(painter);
    const ChartRect r = ChartRectInPicture(width, height);
    DrawFlowCurveIn(surface, doc, mode, r.left, r.top, r.right, r.bottom, DCountStep(dRange));
}

struct Request {
    std::string in;
    std::string out;
    int mode = -1;
    int dRange = 0;
    int width = 570;
    int height = 390;
    bool help = false;
};

Request ParseArguments(int argc, char** argv) {
    Request request;
    CArguments args(argc, argv);
    while (args.Next()) {
        const std::string& arg = args.Name();
        if (args.IsHelp()) {
            request.help = true;
            return request;
        }
        const std::string value = args.Value("missing value after " + arg);
        if (arg == "--in") {
            request.in = value;
        } else if (arg == "--out") {
            request.out = value;
        } else if (arg == "--mode") {
            const PlotModeInfo* info = PlotModeByCliName(value);
            if (!info) {
                throw UsageError{"--mode must be tau, ratio, log or viscosity"};
            }
            request.mode = info->id;
        } else if (arg == "--d-range") {
            if (value == "1" || value == "10" || value == "100") {
                request.dRange = static_cast<int>(value.size()) - 1;
            } else {
                throw UsageError{"--d-range must be 1, 10 or 100"};
            }
        } else if (arg == "--width") {
            if (!ParseSize(value, request.width)) {
                throw UsageError{"--width must be a whole number from 100 to 10000"};
            }
        } else if (arg == "--height") {
            if (!ParseSize(value, request.height)) {
                throw UsageError{"--height must be a whole number from 100 to 10000"};
            }
        } else {
            throw UsageError{"unknown option " + arg};
        }
    }
    if (request.in.empty() || request.out.empty() || request.mode < 0) {
        throw UsageError{"--in, --mode and --out are required"};
    }
    return request;
}

} // namespace

int main(int argc, char** argv) {
    PrepareTool();
    const CTool tool("velk-plot", kUsage);
    Request request;
    if (const std::optional<int> done =
            tool.ReadRequest(request, [&] { return ParseArguments(argc, argv); })) {
        return *done;
    }
    const std::string& out = request.out;
    const int width = request.width;
    const int height = request.height;
    const bool svg = EndsWith(out, ".svg");
    if (!svg && !EndsWith(out, ".png")) {
        return tool.BadUsage("--out must name a .png or .svg file");
    }
#if !VELK_HAVE_SVG
    if (svg) {
        return tool.BadUsage("this build writes PNG only: --out must name a .png file");
    }
#endif
    // The checks of File > Save: no device, FIFO, read-only file or stranger's link as --out.
    if (std::string why; CheckSaveTarget(out, why) != SaveStatus::Ok) {
        tool.Say(why);
        return kExitOutput;
    }

    // Scripts run this without a display.
    PreferOffscreenPlatform();
    QGuiApplication app(argc, argv);

    const std::unique_ptr<CVelkDoc> doc = OpenDataFile(tool, request.in);
    if (!doc) {
        return kExitInput;
    }

    // Drawn in memory, then saved as the document saves: a failed run leaves no half file.
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    bool ok = true;
    if (svg) {
#if VELK_HAVE_SVG
        QSvgGenerator generator;
        generator.setOutputDevice(&file);
        generator.setSize(QSize(width, height));
        generator.setViewBox(QRect(0, 0, width, height));
        generator.setResolution(96);
        generator.setTitle(QStringLiteral("Flow curve"));
        QPainter painter;
        ok = painter.begin(&generator);
        if (ok) {
            painter.fillRect(QRect(0, 0, width, height), Qt::white);
            Render(painter, *doc, request.mode, request.dRange, width, height);
            ok = painter.end();
        }
#endif
    } else {
        QImage image = CreateChartImage(width, height);
        QPainter painter(&image);
        Render(painter, *doc, request.mode, request.dRange, width, height);
        painter.end();
        ok = image.save(&file, "PNG");
    }
    if (!ok) {
        tool.Say("cannot draw the picture for " + out + ".");
        return kExitOutput;
    }
    const QByteArray& bytes = file.data();
    if (std::string why;
        WriteFileAtomically(
            out, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
            why) != SaveStatus::Ok) {
        tool.Say(why);
        return kExitOutput;
    }
    return kExitDone;
}
