// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlotCommands.h"

#include "DataFile.h"
#include "FlowCurvePlot.h"
#include "PlotView.h"
#include "Prompts.h"
#include "VelkDoc.h"

#include <QFile>
#include <QFileInfo>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <optional>
#include <string>

bool CPlotCommands::AddOverlay(const QString& name, std::vector<double> d,
                               std::vector<double> tau) {
    return m_plot.AddOverlay(name, std::move(d), std::move(tau));
}

bool CPlotCommands::RoomForOverlay() {
    if (static_cast<int>(m_plot.Plot().Overlays().size()) < kFlowMaxOverlays) {
        return true;
    }
    VelkMessageBox(&m_owner,
                   QStringLiteral("The plot shows %1 saved runs already; remove one from the "
                                  "legend's context menu first.")
                       .arg(kFlowMaxOverlays));
    return false;
}

bool CPlotCommands::OnCompare() {
    if (!RoomForOverlay()) {
        return false;
    }
    const QString path = Prompts().GetOpenFileName(m_owner.window());
    if (path.isEmpty()) {
        return false;
    }
    std::vector<double> d;
    std::vector<double> tau;
    std::string error;
    if (!ReadDataFile(QFile::encodeName(path).toStdString(), kCapacity, d, tau, error)) {
        VelkMessageBox(&m_owner, QString::fromStdString(error), MsgButtons::Ok, MsgIcon::Error);
        return false;
    }
    return AddOverlay(QFileInfo(path).completeBaseName(), std::move(d), std::move(tau));
}

bool CPlotCommands::OnExportPlot() {
    const std::optional<QSize> size = Prompts().AskPlotSize(m_owner.window(), m_plot.size());
    if (!size) {
        return false;
    }
    const QString path = Prompts().GetExportFileName(m_owner.window(), QStringLiteral("plot.png"));
    if (path.isEmpty()) {
        return false;
    }
    QString error;
    if (!m_plot.Export(path, *size, &error)) {
        VelkMessageBox(&m_owner, error, MsgButtons::Ok, MsgIcon::Error);
        return false;
    }
    return true;
}

void CPlotCommands::OnPrint(const QString& caption) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintPreviewDialog preview(&printer, m_owner.window());
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &m_owner,
                     [this, caption](QPrinter* p) { m_plot.Print(*p, caption); });
    preview.exec();
}
