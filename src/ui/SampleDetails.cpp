// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleDetails.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <initializer_list>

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

void CSampleDetailsPanel::ShowOpenedRun(const SampleDetails& details) {
    if (!m_openedRun) {
        m_nextOperator = m_operator->text();
    }
    m_openedRun = true;
    SetDetails(details);
    SetRunning(true);
    const QString tip = tr("The details of the opened run. File > Report and Export data "
                           "correct them; the next run starts with its own.");
    for (QWidget* field : std::initializer_list<QWidget*>{m_sample, m_operator, m_notes}) {
        field->setToolTip(tip);
    }
}

void CSampleDetailsPanel::ClearSample() {
    m_sample->clear();
    m_notes->clear();
    if (m_openedRun) {
        m_openedRun = false;
        m_operator->setText(m_nextOperator);
        SetRunning(false);
        for (QWidget* field : std::initializer_list<QWidget*>{m_sample, m_operator, m_notes}) {
            field->setToolTip({});
        }
    }
}

void CSampleDetailsPanel::SetRunning(bool running) {
    m_sample->setReadOnly(running);
    m_operator->setReadOnly(running);
    m_notes->setReadOnly(running);
}
