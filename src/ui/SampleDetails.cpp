#include "SampleDetails.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

CSampleDetailsPanel::CSampleDetailsPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QFormLayout(this);
    m_sample = new QLineEdit(this);
    m_operator = new QLineEdit(this);
    m_notes = new QPlainTextEdit(this);
    m_notes->setTabChangesFocus(true);
    m_notes->setMaximumHeight(m_sample->sizeHint().height() * 4);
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

void CSampleDetailsPanel::SetRunning(bool running) {
    m_sample->setReadOnly(running);
    m_operator->setReadOnly(running);
    m_notes->setReadOnly(running);
}
