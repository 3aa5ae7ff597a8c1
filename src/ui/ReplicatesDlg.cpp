// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplicatesDlg.h"

#include "ArchiveStore.h"
#include "MeanCurve.h"
#include "PlotView.h"
#include "Prompts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <set>

namespace {

QString Digits(const std::optional<double>& value, int digits = kResultDigits) {
    return value ? QString::fromStdString(FormatDigits(*value, digits)) : QStringLiteral("–");
}

} // namespace

std::optional<ReplicateSummary>
LoadReplicateSummary(CArchiveStore& store, const std::vector<qint64>& runIds, QString& why) {
    const std::optional<std::vector<ResultStatistics>> stats = store.ResultStatisticsOf(runIds);
    if (!stats) {
        why = store.LastError();
        return std::nullopt;
    }
    ReplicateSummary summary;
    for (const ResultStatistics& s : *stats) {
        summary.rows.push_back(
            {s.name.toStdString(), s.unit.toStdString(), s.runs, s.n, s.mean, s.sd, s.cvPercent});
    }
    // The curves: each run's readings, those the range cut off left out as every result leaves
    // them out.
    std::vector<std::vector<double>> d(runIds.size()), tau(runIds.size());
    std::set<QString> samples, methods;
    for (std::size_t k = 0; k < runIds.size(); ++k) {
        const std::optional<RunData> run = store.LoadRun(runIds[k]);
        if (!run) {
            why = store.LastError();
            return std::nullopt;
        }
        const RunInfo& info = run->summary.info;
        for (const ArchivedSample& s : run->samples) {
            const bool cut = (s.flags & (kFlagTauOutOfRange | kFlagDOutOfRange)) != 0;
            d[k].push_back(cut ? std::numeric_limits<double>::quiet_NaN() : s.d);
            tau[k].push_back(cut ? std::numeric_limits<double>::quiet_NaN() : s.tau);
        }
        samples.insert(info.sample.trimmed());
        QString method = QObject::tr("no method");
        if (!info.methodUid.isEmpty()) {
            if (const std::optional<Method> m = store.FindMethod(info.methodUid)) {
                method = QString::fromStdString(m->name);
            }
        }
        methods.insert(method);
        const QString label = QStringLiteral("run %1").arg(run->summary.id);
        summary.runs.push_back(
            (label + " · " + FormatUtc(info.startedUtc).left(16).replace('T', ' ') + " UTC · " +
             (info.sample.isEmpty() ? QObject::tr("sample not named") : info.sample) +
             (info.operatorName.isEmpty() ? QString() : " · " + info.operatorName))
                .toStdString());
        if (static_cast<int>(summary.curves.size()) < kFlowMaxOverlays) {
            FlowCurveOverlay curve;
            curve.name = label.toStdString();
            curve.color = OverlayColor(static_cast<int>(summary.curves.size()));
            curve.d = d[k];
            curve.tau = tau[k];
            summary.curves.push_back(std::move(curve));
        }
    }
    const auto joined = [](const std::set<QString>& names) {
        return QStringList(names.begin(), names.end()).join(", ");
    };
    summary.title = (joined(samples) + " · " + joined(methods)).toStdString();

    std::vector<FlowSamples> runs;
    for (std::size_t k = 0; k < runIds.size(); ++k) {
        runs.push_back({d[k], tau[k], {}});
    }
    const MeanCurve mean = MeanFlowCurve(runs);
    summary.meanD = mean.d;
    summary.meanTau = mean.tau;
    if (mean.upPoints == 0) {
        summary.meanNote = "No mean curve: " + mean.note + ".";
    } else {
        summary.meanNote =
            "The mean curve is the mean of all " + std::to_string(mean.runs) + " runs' τ at " +
            std::to_string(kMeanCurvePoints) +
            " evenly spaced D over the range every run covers (" + FormatDigits(mean.d.front(), 3) +
            " to " + FormatDigits(mean.d[mean.upPoints - 1], 3) +
            " 1/s), up- and down-curve apart, each run read linearly between its readings." +
            (mean.note.empty() ? std::string() : " No mean down-curve: " + mean.note + ".");
    }
    if (static_cast<int>(runIds.size()) > kFlowMaxOverlays) {
        summary.meanNote +=
            " The plot shows the first " + std::to_string(kFlowMaxOverlays) + " runs' curves.";
    }
    return summary;
}

CReplicatesDlg::CReplicatesDlg(ReplicateSummary summary, QWidget* parent)
    : QDialog(parent), m_summary(std::move(summary)) {
    setWindowTitle(tr("Replicates"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(
        QString::fromStdString(m_summary.title) + " — " +
            (m_summary.runs.size() == 1 ? tr("1 run") : tr("%1 runs").arg(m_summary.runs.size())),
        this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    m_table = new QTableWidget(static_cast<int>(m_summary.rows.size()), 6, this);
    m_table->setHorizontalHeaderLabels(
        {tr("Result"), tr("Unit"), tr("n"), tr("Mean"), tr("SD"), tr("CV %")});
    m_table->setToolTip(tr("SD: sample standard deviation (n − 1). CV: SD / |mean|. \"n of N\": "
                           "N runs have the result, n of them a value."));
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const ReplicateSummary::Row& row = m_summary.rows[static_cast<std::size_t>(r)];
        const QString n =
            row.n == row.runs ? QString::number(row.n) : tr("%1 of %2").arg(row.n).arg(row.runs);
        const QString cells[] = {QString::fromStdString(row.name),
                                 QString::fromStdString(row.unit),
                                 n,
                                 Digits(row.mean),
                                 Digits(row.sd),
                                 Digits(row.cvPercent, 3)};
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c >= 2) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            m_table->setItem(r, c, item);
        }
    }
    // The figures at their width and the result's name taking what is left; as tall as its rows
    // (up to eight), so the curves get the rest.
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setFixedHeight(m_table->horizontalHeader()->sizeHint().height() +
                            m_table->verticalHeader()->defaultSectionSize() *
                                std::max(1, std::min(m_table->rowCount(), 8)) +
                            2 * m_table->frameWidth());
    layout->addWidget(m_table);

    m_plot = new CPlotView(this);
    m_plot->setMinimumSize(640, 360);
    for (const FlowCurveOverlay& curve : m_summary.curves) {
        m_plot->AddOverlay(QString::fromStdString(curve.name), curve.d, curve.tau);
    }
    if (!m_summary.meanD.empty()) {
        m_plot->Plot().SetFit(m_summary.meanD, m_summary.meanTau, "mean curve");
        m_plot->Redraw();
    }
    layout->addWidget(m_plot, 1);
    auto* note = new QLabel(QString::fromStdString(m_summary.meanNote), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* report = buttons->addButton(tr("&Report..."), QDialogButtonBox::ActionRole);
    report->setToolTip(tr("Write the replicate summary as a PDF"));
    layout->addWidget(buttons);
    connect(report, &QPushButton::clicked, this, &CReplicatesDlg::OnReport);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(900, 760);
}

bool CReplicatesDlg::OnReport() {
    const QString path = Prompts().GetSaveFileName(this, tr("replicate summary.pdf"));
    if (path.isEmpty()) {
        return false;
    }
    std::string error;
    if (!WriteReplicateSummaryPdf(m_summary, path.toStdString(), ReportPageSize(), error)) {
        VelkMessageBox(this, tr("%1 could not be written.").arg(path), MsgButtons::Ok,
                       MsgIcon::Error, QString::fromStdString(error));
        return false;
    }
    return true;
}
