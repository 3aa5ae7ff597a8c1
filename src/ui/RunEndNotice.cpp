// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunEndNotice.h"

#include "Prompts.h"
#include "RunControl.h"

#include <QStringList>

CRunEndNotice::CRunEndNotice(QWidget* parent, const CRunControl& run)
    : m_parent(parent), m_run(run) {}

void CRunEndNotice::OnRunEnded(RunEndReason) {
    const QString text = RunWarningText(m_run.LastRun());
    if (!text.isEmpty()) {
        VelkMessageBox(m_parent, text, MsgButtons::Ok, MsgIcon::Exclamation);
    }
}

QString RunWarningText(const RunReport& report) {
    QStringList paragraphs;
    for (const std::string& warning : RunWarnings(report)) {
        paragraphs << QString::fromStdString(warning);
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}
