// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportPlotDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

namespace {

QSpinBox* SizeBox(QWidget* parent, const QString& tip) {
    auto* box = new QSpinBox(parent);
    box->setRange(100, 10000);
    box->setSuffix(QStringLiteral(" px"));
    box->setToolTip(tip);
    return box;
}

} // namespace

CExportPlotDlg::CExportPlotDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Export plot"));
    m_width = SizeBox(this, QStringLiteral("Width of the picture in pixels (96 per inch)"));
    m_height = SizeBox(this, QStringLiteral("Height of the picture in pixels (96 per inch)"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("&Width:"), m_width);
    form->addRow(QStringLiteral("&Height:"), m_height);
    form->addRow(buttons);
}

void CExportPlotDlg::SetPlotSize(QSize size) {
    m_width->setValue(size.width());
    m_height->setValue(size.height());
}

QSize CExportPlotDlg::PlotSize() const {
    return {m_width->value(), m_height->value()};
}
