// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QSize>

class QSpinBox;

// Asks the size of an exported plot, in pixels at 96 dpi.
class CExportPlotDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CExportPlotDlg(QWidget* parent = nullptr);
    void SetPlotSize(QSize size);
    QSize PlotSize() const;

  private:
    QSpinBox* m_width = nullptr;
    QSpinBox* m_height = nullptr;
};
