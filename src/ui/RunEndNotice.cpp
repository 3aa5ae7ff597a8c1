// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunEndNotice.h"

#include "Prompts.h"

#include <QStringList>

CRunEndNotice::CRunEndNotice(QWidget* parent) : m_parent(parent) {}

void CRunEndNotice::OnRunEnded(const RunEnd& end) {
    m_pending = end;
}

void CRunEndNotice::ShowPending() {
    if (!m_pending) {
        return;
    }
    // Taken first: the box's own event loop may end another run meanwhile.
    const RunEnd end = std::move(*m_pending);
    m_pending.reset();
    const QString text = RunWarningText(end);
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
