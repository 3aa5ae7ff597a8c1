// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleDetails.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

CSampleDetailsPanel::CSampleDetailsPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QFormLayout(this);
    m_sample = new QLineEdit(this);
    m_operator = new QLineEdit(this);
    m_notes = new QPlainTextEdit(this);
    m_notes->setTabChangesFocus(true);
    // Three lines show at once; a longer note scrolls.
    const int margin = static_cast<int>(m_notes->document()->documentMargin());
    m_notes->setFixedHeight(m_notes->fontMetrics().lineSpacing() * 3 + 2 * margin +
                            2 * m_notes->frameWidth());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addRow(tr("&Sample:"), m_sample);
    layout->addRow(tr("&Operator:"), m_operator);
    layout->addRow(tr("&Notes:"), m_notes);
}

SampleDetails CSampleDetailsPanel::Details() const {
    return {m_sample->text().trimmed(), m_operator->text().trimmed(), m_notes->toPlainText()};
}

void CSampleDetailsPanel::SetOperator(const QString& name) {
    m_operator->setText(name);
}

void CSampleDetailsPanel::SetDetails(const SampleDetails& details) {
    m_sample->setText(details.sample);
    m_operator->setText(details.operatorName);
    m_notes->setPlainText(details.notes);
}

void CSampleDetailsPanel::ClearSample() {
    m_sample->clear();
    m_notes->clear();
}

void CSampleDetailsPanel::SetRunning(bool running) {
    m_sample->setReadOnly(running);
    m_operator->setReadOnly(running);
    m_notes->setReadOnly(running);
}
