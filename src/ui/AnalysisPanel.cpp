// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnalysisPanel.h"

#include "AnalysisWorker.h"
#include "NumberField.h"
#include "SteadyLabel.h"
#include "VelkDoc.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr Segment kSegments[] = {Segment::Auto, Segment::Up, Segment::Down, Segment::All};
constexpr int kFitCurvePoints = 100;
const char* const kColumns[] = {"quantity", "value", "std. error", "unit"};
const char* const kResultColumns[] = {"result", "value", "unit", "limits", ""};
// Plain colours that read as pass and fail on a light background and in print.
const QColor kPassColor(0x1b, 0x7a, 0x1b);
const QColor kFailColor(0xc0, 0x10, 0x10);

std::string Number(double value, int digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// A table that only shows: no editing, selection or focus, one line a row, long texts ending
// in "...".
QTableWidget* MakeShownTable(std::span<const char* const> columns, QWidget* parent) {
    auto* table = new QTableWidget(0, static_cast<int>(columns.size()), parent);
    QStringList headers;
    for (const char* column : columns) {
        headers.append(QString::fromLatin1(column));
    }
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    return table;
}

// The chosen model's fit when it succeeded, else the best one's.
const ModelFit* ShownFit(const FlowAnalysis& analysis, std::optional<FlowModel> chosen) {
    if (chosen) {
        return analysis.Find(*chosen);
    }
    return analysis.best ? analysis.Find(*analysis.best) : nullptr;
}

} // namespace

std::vector<AnalysisRow> AnalysisRows(const FlowAnalysis& analysis,
                                      std::optional<FlowModel> chosen) {
    std::vector<AnalysisRow> rows;
    const ModelFit* fit = ShownFit(analysis, chosen);
    AnalysisRow model{"model", {}, {}, {}, {}};
    if (fit) {
        model.text = fit->Name();
        if (!chosen) {
            model.text += " (best)";
        }
    } else {
        model.text = chosen ? FlowModelName(*chosen) : "none";
    }
    rows.push_back(model);
    rows.push_back({"fitted points", analysis.fittedPoints, {}, {}, {}});

    if (fit && fit->ok) {
        for (int i = 0; i < fit->ParameterCount(); ++i) {
            rows.push_back({FlowParameterKey(fit->model, i),
                            fit->parameters[i].value,
                            fit->parameters[i].stdError,
                            FlowParameterUnit(fit->model, i),
                            {}});
        }
        AnalysisRow r2{"R²", fit->r2, {}, {}, {}};
        if (!fit->r2) {
            r2.text = "all τ equal";
        }
        rows.push_back(r2);
        rows.push_back({"RMSE", fit->rmse, {}, "Pa", {}});
    } else {
        AnalysisRow failed{"fit", {}, {}, {}, {}};
        failed.text = fit ? "cannot fit: " + fit->failure : "cannot fit: no points";
        rows.push_back(failed);
    }

    AnalysisRow area{"loop area", {}, {}, "Pa/s", {}};
    AnalysisRow percent{"loop area", {}, {}, "%", {}};
    if (analysis.loop.area) {
        area.value = analysis.loop.area;
        percent.value = analysis.loop.percent;
        if (!percent.value) {
            percent.text = "no area under the up-curve";
        }
        rows.push_back(area);
        rows.push_back(percent);
    } else {
        // One line says why there is none: in Pa/s and in % it read as two findings.
        rows.push_back({"loop area", {}, {}, {}, "no loop: " + analysis.loop.noLoop});
    }

    AnalysisRow yield{"yield stress", {}, {}, "Pa", {}};
    AnalysisRow from{"yield from", {}, {}, {}, {}};
    if (const std::optional<YieldStress> y = YieldStressOf(analysis, chosen)) {
        yield.value = y->value;
        from.text = FlowModelName(y->model);
    } else {
        yield.text = "no model fitted";
    }
    rows.push_back(yield);
    rows.push_back(from);
    return rows;
}

std::vector<AnalysisRow> RowsInUnits(std::vector<AnalysisRow> rows, const UnitChoice& units) {
    for (AnalysisRow& row : rows) {
        const double factor = SiPerUnit(row.unit, units);
        if (row.value) {
            *row.value /= factor;
        }
        if (row.stdError) {
            *row.stdError /= factor;
        }
        row.unit = UnitIn(row.unit, units);
    }
    return rows;
}

std::string AnalysisTableText(const std::vector<AnalysisRow>& rows) {
    std::string text;
    for (const char* column : kColumns) {
        text += column;
        text += column == kColumns[3] ? "\n" : "\t";
    }
    for (const AnalysisRow& row : rows) {
        text += row.name + "\t" + (row.value ? Number(*row.value, 6) : row.text) + "\t" +
                (row.stdError ? Number(*row.stdError, 6) : "") + "\t" + row.unit + "\n";
    }
    return text;
}

std::optional<bool> VerdictSoFar(const MethodResults& results) {
    std::optional<bool> verdict;
    for (const ResultValue& r : results.results) {
        if (!r.value || !r.pass) {
            continue;
        }
        if (!*r.pass) {
            return false;
        }
        verdict = true;
    }
    return verdict;
}

FlowCurveFit FitCurveOf(const FlowAnalysis& analysis, std::optional<FlowModel> chosen,
                        std::optional<std::pair<double, double>> dRange) {
    FlowCurveFit curve;
    const ModelFit* fit = ShownFit(analysis, chosen);
    if (!fit || !fit->ok || !dRange) {
        return curve;
    }
    const auto [low, high] = *dRange;
    const int count = high > low ? kFitCurvePoints : 1;
    const double step = count > 1 ? std::log(high / low) / (count - 1) : 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = low * std::exp(step * i);
        curve.d.push_back(x);
        curve.tau.push_back(EvaluateFlowModel(*fit, x));
    }
    curve.name = std::string(fit->Name()) + " fit";
    return curve;
}

CAnalysisPanel::CAnalysisPanel(const CVelkDoc* doc, QWidget* parent) : QWidget(parent), m_doc(doc) {
    setObjectName(QStringLiteral("AnalysisPanel"));
    m_modelList = new QComboBox(this);
    m_modelList->addItem(QStringLiteral("best"));
    for (FlowModel model : kAllFlowModels) {
        m_modelList->addItem(QString::fromLatin1(FlowModelName(model)));
    }
    m_segmentList = new QComboBox(this);
    for (Segment segment : kSegments) {
        m_segmentList->addItem(segment == Segment::Auto
                                   ? QStringLiteral("auto (up, else down)")
                                   : QString::fromLatin1(SegmentName(segment)));
    }
    m_objectiveList = new QComboBox(this);
    m_objectiveList->addItem(QStringLiteral("absolute"));
    m_objectiveList->addItem(QStringLiteral("relative"));
    m_objectiveList->setToolTip(
        QStringLiteral("What the fit minimises: the residuals of τ in Pa, or each residual "
                       "relative to its τ, for curves that span decades"));
    const QString rangeTip =
        QStringLiteral("Fit only the points with D in this range, in 1/s, ends included; an "
                       "empty field leaves that end open");
    m_dMinEdit = new QLineEdit(this);
    m_dMaxEdit = new QLineEdit(this);
    m_dMinEdit->setPlaceholderText(QStringLiteral("D from"));
    m_dMaxEdit->setPlaceholderText(QStringLiteral("to 1/s"));
    for (QLineEdit* edit : {m_dMinEdit, m_dMaxEdit}) {
        edit->setToolTip(rangeTip);
    }

    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    // Two lines are kept for it, so the panel does not grow when points at rest are counted.
    m_summary->setMinimumHeight(m_summary->fontMetrics().lineSpacing() * 2);
    m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_table = MakeShownTable(kColumns, this);
    FitTableToRows();

    m_methodLabel = new QLabel(this);
    m_methodLabel->setWordWrap(true);
    m_verdict = new QLabel(this);
    QFont big = m_verdict->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 2.0);
    m_verdict->setFont(big);
    m_verdict->setAlignment(Qt::AlignCenter);
    for (QWidget* w : std::initializer_list<QWidget*>{m_methodLabel, m_verdict}) {
        w->hide();
    }

    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setToolTip(QStringLiteral("Copy the table as tab-separated text for a spreadsheet"));
    copy->setFocusPolicy(Qt::NoFocus);

    // Copy sits beside the segment, so the table and its summary get the height.
    auto* segmentRow = new QHBoxLayout;
    segmentRow->addWidget(m_segmentList, 1);
    segmentRow->addWidget(copy);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("Model"), m_modelList);
    form->addRow(QStringLiteral("Segment"), segmentRow);
    // The objective and the D range share a row: the column keeps the form's height.
    auto* fitRow = new QHBoxLayout;
    fitRow->addWidget(m_objectiveList);
    fitRow->addWidget(m_dMinEdit, 1);
    fitRow->addWidget(m_dMaxEdit, 1);
    form->addRow(QStringLiteral("Fit"), fitRow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(m_table);
    layout->addWidget(new CSteadyLabel(m_summary, this));
    layout->addWidget(m_methodLabel);
    // The method's results table comes with the first method: most windows never show one.
    layout->addWidget(m_verdict);

    connect(m_modelList, &QComboBox::currentIndexChanged, this, [this] { ShowRows(); });
    connect(m_segmentList, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(m_objectiveList, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    for (QLineEdit* edit : {m_dMinEdit, m_dMaxEdit}) {
        connect(edit, &QLineEdit::editingFinished, this, [this] { OnRangeEdited(); });
    }

    m_worker = new CAnalysisWorker(this);
    connect(m_worker, &CAnalysisWorker::finished, this,
            [this](const AnalysisJobResult& result, const std::optional<MethodResults>& results) {
                ShowResult(result, results);
            });
    connect(copy, &QPushButton::clicked, this, [this] { OnCopy(); });
}

CAnalysisPanel::~CAnalysisPanel() {
    // A fit still running refers to nothing of the panel, but its result must not arrive at a
    // half-destroyed one: the worker waits for it and drops it here.
    delete m_worker;
    m_worker = nullptr;
}

void CAnalysisPanel::FitTableToRows() {
    // Fixed column widths from the widest text each can hold, so that the columns neither jump
    // while a run refits nor need a horizontal scroll bar. Values have four significant digits,
    // standard errors two.
    const QFontMetrics fm = m_table->fontMetrics();
    const int pad = fm.averageCharWidth() * 2;
    QStringList texts[4];
    for (const char* name :
         {"model", "fitted points", "R²", "RMSE", "loop area", "yield stress", "yield from"}) {
        texts[0] << QString::fromUtf8(name);
    }
    texts[1] << QStringLiteral("-8.888e-08");
    texts[2] << QStringLiteral("± 8.8e-08");
    // The units as chosen: the column is as wide as the longest of them.
    for (const char* unit : {"Pa", "Pa/s", "%"}) {
        texts[3] << QString::fromStdString(UnitIn(unit, m_units));
    }
    for (FlowModel model : kAllFlowModels) {
        for (int i = 0; i < FlowParameterCount(model); ++i) {
            texts[0] << QString::fromUtf8(FlowParameterKey(model, i));
            texts[3] << QString::fromStdString(UnitIn(FlowParameterUnit(model, i), m_units));
        }
    }
    const QFontMetrics headerFm = m_table->horizontalHeader()->fontMetrics();
    QHeaderView* header = m_table->horizontalHeader();
    int width = 0;
    for (int c = 0; c < 4; ++c) {
        int column = headerFm.horizontalAdvance(QString::fromLatin1(kColumns[c]));
        for (const QString& text : texts[c]) {
            column = std::max(column, fm.horizontalAdvance(text));
        }
        column += pad;
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        m_table->setColumnWidth(c, column);
        width += column;
    }
    header->setStretchLastSection(true);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Tall enough for the longest table (a three-parameter model), so the rows never scroll at
    // the window's default size and the panel does not jump as a run's fit comes and goes.
    const int rowHeight = fm.height() + 4;
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_table->verticalHeader()->setMinimumSectionSize(rowHeight);
    constexpr int kLongestTable = 8 + kMaxFlowParameters;
    const int frame = 2 * m_table->frameWidth();
    m_table->setFixedSize(width + frame,
                          header->sizeHint().height() + kLongestTable * rowHeight + frame);
}

std::optional<FlowModel> CAnalysisPanel::SelectedModel() const {
    const int index = m_modelList->currentIndex();
    if (index <= 0) {
        return std::nullopt;
    }
    return kAllFlowModels[static_cast<std::size_t>(index - 1)];
}

Segment CAnalysisPanel::SelectedSegment() const {
    return kSegments[std::clamp<int>(m_segmentList->currentIndex(), 0, std::size(kSegments) - 1)];
}

void CAnalysisPanel::SelectModel(std::optional<FlowModel> model) {
    m_modelList->setCurrentIndex(model ? static_cast<int>(*model) + 1 : 0);
}

void CAnalysisPanel::SelectSegment(Segment segment) {
    const auto at = std::find(std::begin(kSegments), std::end(kSegments), segment);
    m_segmentList->setCurrentIndex(static_cast<int>(at - std::begin(kSegments)));
}

void CAnalysisPanel::SelectObjective(FitObjective objective) {
    m_objectiveList->setCurrentIndex(objective == FitObjective::Relative ? 1 : 0);
}

FitObjective CAnalysisPanel::SelectedObjective() const {
    return m_objectiveList->currentIndex() == 1 ? FitObjective::Relative : FitObjective::Absolute;
}

void CAnalysisPanel::SelectDRange(std::optional<double> dMin, std::optional<double> dMax) {
    m_dMinEdit->setText(dMin ? QString::fromStdString(FormatNumberField(*dMin)) : QString());
    m_dMaxEdit->setText(dMax ? QString::fromStdString(FormatNumberField(*dMax)) : QString());
    Refresh();
}

void CAnalysisPanel::OnRangeEdited() {
    const FlowAnalysisRequest request = Request();
    if (request.dMin != m_analysis.dMin || request.dMax != m_analysis.dMax) {
        Refresh();
    }
}

FlowAnalysisRequest CAnalysisPanel::Request() const {
    if (m_method) {
        return AnalysisRequestOf(m_method->method);
    }
    FlowAnalysisRequest request;
    request.segment = SelectedSegment();
    request.objective = SelectedObjective();
    const auto end = [](const QLineEdit* edit) -> std::optional<double> {
        const std::optional<double> value = ReadNumberField(edit->text().toStdString());
        if (value && std::isfinite(*value) && *value >= 0.0) {
            return value;
        }
        return std::nullopt;
    };
    request.dMin = end(m_dMinEdit);
    request.dMax = end(m_dMaxEdit);
    return request;
}

void CAnalysisPanel::SetUnits(const UnitChoice& units) {
    if (units == m_units) {
        return;
    }
    m_units = units;
    FitTableToRows();
    updateGeometry();
    if (m_analysis.points > 0) {
        ShowRows();
    }
}

void CAnalysisPanel::LockSelectors(bool locked) {
    const QString tip = locked ? QStringLiteral("Set by the method") : QString();
    for (QWidget* w : std::initializer_list<QWidget*>{m_modelList, m_segmentList, m_objectiveList,
                                                      m_dMinEdit, m_dMaxEdit}) {
        w->setEnabled(!locked);
    }
    m_modelList->setToolTip(tip);
    m_segmentList->setToolTip(tip);
}

void CAnalysisPanel::SetMethod(std::shared_ptr<const MethodJob> method) {
    m_method = std::move(method);
    m_results.reset();
    m_worker->Invalidate();
    if (m_method) {
        // The selectors show what the method fits; their signals would refit before the
        // method is whole.
        const MethodAnalysis& a = m_method->method.analysis;
        const QSignalBlocker blockModel(m_modelList), blockSegment(m_segmentList),
            blockObjective(m_objectiveList);
        SelectModel(a.model);
        SelectSegment(a.segment);
        SelectObjective(a.objective);
        m_dMinEdit->setText(a.dMin ? QString::fromStdString(FormatNumberField(*a.dMin))
                                   : QString());
        m_dMaxEdit->setText(a.dMax ? QString::fromStdString(FormatNumberField(*a.dMax))
                                   : QString());
        m_methodLabel->setText(QStringLiteral("Method \"%1\", version %2")
                                   .arg(QString::fromStdString(m_method->method.name))
                                   .arg(m_method->method.version));
    }
    LockSelectors(m_method != nullptr);
    if (m_method != nullptr && m_resultsTable == nullptr) {
        m_resultsTable = MakeShownTable(kResultColumns, this);
        m_resultsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_resultsTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_resultsTable->setFixedWidth(m_table->width());
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(column->indexOf(m_verdict), m_resultsTable);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_methodLabel, m_resultsTable, m_verdict}) {
        if (w != nullptr) {
            w->setVisible(m_method != nullptr);
        }
    }
    Refresh();
}

QString CAnalysisPanel::VerdictText() const {
    if (!m_results) {
        return {};
    }
    if (m_resultsLive) {
        const std::optional<bool> soFar = VerdictSoFar(*m_results);
        if (!soFar) {
            return {};
        }
        return *soFar ? QStringLiteral("PASS so far") : QStringLiteral("FAIL so far");
    }
    return m_results->pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

void CAnalysisPanel::ShowMethodResults() {
    if (!m_method) {
        return;
    }
    const std::vector<ResultValue> none;
    const std::vector<ResultValue>& results = m_results ? m_results->results : none;
    m_resultsTable->setRowCount(static_cast<int>(results.size()));
    for (int r = 0; r < static_cast<int>(results.size()); ++r) {
        const ResultValue& result = results[static_cast<std::size_t>(r)];
        // While the run goes, a result it has not reached yet waits rather than fails.
        const bool waiting = m_resultsLive && !result.value;
        QString status;
        if (result.pass && !waiting) {
            status = *result.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
        }
        const QString value =
            result.value ? QString::fromStdString(ResultValueText(result))
                         : (waiting ? QStringLiteral("not yet") : QStringLiteral("no value"));
        const QString cells[] = {QString::fromStdString(result.name), value,
                                 QString::fromStdString(result.unit),
                                 QString::fromStdString(LimitsText(result)), status};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 1) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            if (c == 4 && !status.isEmpty()) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
                item->setForeground(*result.pass ? kPassColor : kFailColor);
            }
            if (!result.value) {
                // Why there is no value, where the value would be.
                item->setToolTip(QString::fromStdString(result.reason));
            }
            m_resultsTable->setItem(r, c, item);
        }
    }
    m_resultsTable->resizeColumnsToContents();
    const QFontMetrics fm = m_resultsTable->fontMetrics();
    const int rowHeight = fm.height() + 4;
    m_resultsTable->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_resultsTable->verticalHeader()->setMinimumSectionSize(rowHeight);
    m_resultsTable->setFixedHeight(m_resultsTable->horizontalHeader()->sizeHint().height() +
                                   std::max<int>(1, static_cast<int>(results.size())) * rowHeight +
                                   2 * m_resultsTable->frameWidth());
    const QString verdict = VerdictText();
    m_verdict->setText(verdict);
    QPalette palette = m_verdict->palette();
    palette.setColor(QPalette::WindowText,
                     verdict.startsWith(QLatin1String("PASS")) ? kPassColor : kFailColor);
    m_verdict->setPalette(palette);
}

void CAnalysisPanel::SetSampleSource(SampleSource source) {
    m_source = std::move(source);
}

void CAnalysisPanel::SetTemperatureSource(TemperatureSource source) {
    m_temperature = std::move(source);
}

void CAnalysisPanel::SetLiveWhile(std::function<bool()> live) {
    m_live = std::move(live);
}

FlowSamples CAnalysisPanel::Samples() const {
    if (m_source) {
        return m_source();
    }
    const auto count = static_cast<std::size_t>(std::clamp(m_doc->m_count, 0, kCapacity));
    return {{m_doc->m_d, count}, {m_doc->m_tau, count}, {m_doc->m_flags, count}};
}

void CAnalysisPanel::Refresh() {
    ++m_refreshes;
    if (m_live && m_live()) {
        QueueLiveFit();
        return;
    }
    // The full fit over every sample: whatever the worker still has is older.
    m_worker->Invalidate();
    m_pacer.Reset();
    m_liveRunSamples = 0;
    m_liveRequest = Request();
    m_liveMethod = m_method;
    const FlowSamples samples = Samples();
    m_analysis = AnalyseFlowCurve(samples, m_liveRequest);
    m_resultsLive = false;
    if (m_method) {
        // The same steps as velk-fit --method, so the panel shows the numbers the tools give.
        m_results = EvaluateMethod(m_method->method, samples, m_analysis, m_method->references,
                                   m_temperature ? m_temperature() : RunTemperature{});
    } else {
        m_results.reset();
    }
    m_resultSamples = m_analysis.points;
    m_dRange = m_analysis.fittedDRange;
    ShowRows();
    emit analysisChanged();
}

void CAnalysisPanel::QueueLiveFit(bool paced) {
    const FlowSamples samples = Samples();
    const int count = static_cast<int>(samples.Size());
    if (count < m_liveRunSamples) {
        // Fewer samples than last time: another run began, with its own allowance.
        m_pacer.Reset();
    }
    m_liveRunSamples = count;
    const FlowAnalysisRequest request = Request();
    // A changed selection is never held back: its result replaces what no longer applies.
    const bool changed = request.segment != m_liveRequest.segment ||
                         request.objective != m_liveRequest.objective ||
                         request.dMin != m_liveRequest.dMin || request.dMax != m_liveRequest.dMax ||
                         m_method != m_liveMethod;
    m_liveRequest = request;
    m_liveMethod = m_method;
    if (changed) {
        m_worker->Invalidate();
    } else if (paced && !m_pacer.Due(count)) {
        return;
    }
    ++m_liveJobs;
    m_worker->Submit(MakeAnalysisJob(samples, request), m_method,
                     m_method && m_temperature ? m_temperature() : RunTemperature{});
}

void CAnalysisPanel::ShowResult(const AnalysisJobResult& result,
                                const std::optional<MethodResults>& results) {
    m_pacer.Spend(result);
    m_analysis = result.analysis;
    m_results = results;
    m_resultsLive = true;
    m_resultSamples = result.jobSamples;
    m_dRange = m_analysis.fittedDRange;
    ShowRows();
    emit analysisChanged();
}

void CAnalysisPanel::ShowRows() {
    const std::optional<FlowModel> chosen = SelectedModel();
    // Nothing to fit is no failure: the panel waits quietly for points.
    if (m_analysis.points == 0) {
        m_rows.clear();
        m_table->clearContents();
        m_table->setRowCount(0);
        m_summary->setText(QStringLiteral("The fits show here once there are points."));
        m_results.reset();
        ShowMethodResults();
        emit fitCurveChanged(FlowCurveFit{});
        return;
    }
    m_rows = AnalysisRows(m_analysis, chosen);
    const std::vector<AnalysisRow> shown = RowsInUnits(m_rows, m_units);
    m_table->setRowCount(static_cast<int>(shown.size()));
    for (int r = 0; r < static_cast<int>(shown.size()); ++r) {
        const AnalysisRow& row = shown[static_cast<std::size_t>(r)];
        const std::string cells[] = {row.name, row.value ? Number(*row.value, 4) : row.text,
                                     row.stdError ? "± " + Number(*row.stdError, 2) : "", row.unit};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(cells[c]));
            if (c == 1 || c == 2) {
                item->setTextAlignment(row.value ? Qt::AlignRight | Qt::AlignVCenter
                                                 : Qt::AlignLeft | Qt::AlignVCenter);
            }
            m_table->setItem(r, c, item);
        }
        // A text in place of a number ("Herschel-Bulkley (best)", "no down-curve yet") takes
        // the value, error and unit columns; one still too long ends in "..." with the whole
        // text as its tip.
        const bool text = !row.value && !row.text.empty();
        if (m_table->columnSpan(r, 1) != (text ? 3 : 1)) {
            m_table->setSpan(r, 1, 1, text ? 3 : 1);
        }
        if (!row.text.empty()) {
            m_table->item(r, 1)->setToolTip(QString::fromStdString(row.text));
        }
    }
    const int left = m_analysis.leftOut;
    const QString segment = QString::fromLatin1(SegmentName(m_analysis.segment));
    // Every sample, not the plotted points: the trackbar thins the picture only.
    QString summary =
        QStringLiteral("From all %1 samples, not the thinned plot: %2 on the %3 segment")
            .arg(m_analysis.points)
            .arg(m_analysis.fittedPoints + left)
            .arg(segment);
    if (left > 0) {
        summary += QStringLiteral(", %1 at rest left out").arg(left);
    }
    if (m_analysis.outsideRange > 0) {
        summary += QStringLiteral(", %1 outside the D range").arg(m_analysis.outsideRange);
    }
    if (m_analysis.outOfRange > 0) {
        summary += QStringLiteral("; %1 out of range left out").arg(m_analysis.outOfRange);
    }
    // points counts every sample given, out-of-range readings included.
    const int all = m_analysis.points;
    if (m_liveRunSamples > all) {
        // A preview from a share of the run: its numbers are not the ones the run files.
        summary = QStringLiteral("Live, from %1 of the run's %2 samples: %3 on the %4 segment. "
                                 "The fit over all samples follows at the run's end.")
                      .arg(all)
                      .arg(m_liveRunSamples)
                      .arg(m_analysis.fittedPoints + left)
                      .arg(segment);
    }
    m_summary->setText(summary);
    ShowMethodResults();
    emit fitCurveChanged(FitCurveOf(m_analysis, chosen, m_dRange));
}

QString CAnalysisPanel::Summary() const {
    return m_summary->text();
}

void CAnalysisPanel::OnCopy() {
    std::string text = AnalysisTableText(ShownRows());
    if (m_method && m_results) {
        text += "\n" + ::ResultsTable(m_method->method, *m_results);
    }
    QApplication::clipboard()->setText(QString::fromStdString(text));
}
