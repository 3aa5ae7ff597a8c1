// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunSettings.h"

#include <QList>
#include <QString>

class CReductionSlider;
class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QWidget;

// Control ids of the form, kept as each control's objectName so that tests and tools find them.
enum FormControlId {
    IDC_HEAD = 1001,
    IDC_TAU_RANGE = 1002,
    IDC_D_RANGE = 1003,
    IDC_D_PERCENT = 1004,
    IDC_T0 = 1005,
    IDC_T1 = 1006,
    IDC_T2 = 1007,
    IDC_START = 1008,
    IDC_PLOT_TAU = 1016,
    IDC_PLOT_RATIO = 1017,
    IDC_PLOT_LOG = 1018,
    IDC_REDUCTION = 1019,
    IDC_PROGRESS = 1020,
    IDC_STOP = 1021,
    IDC_PLOT_VISCOSITY = 1022,
    IDC_METHOD = 1023,
};

// The id of a plot mode's button.
int PlotModeControlId(int mode);

// Gives control its id as object name, so that tests and tools find it.
template <class W> W* NamedControl(W* control, int id) {
    control->setObjectName(QString::number(id));
    return control;
}

// The form's fields: head, ranges, D% and T0..T2 with their labels, the plot modes and the Data
// reduction trackbar. One pass exchanges them all with the run's settings, the plot mode and the
// trackbar's position, each field with its checks; the first field that fails ends the pass.
// The controls are children of form; the values are the owner's, which the form's readers see.
class CRunParameters {
  public:
    CRunParameters(QWidget* form, RunSettings& settings, int& plotMode, int& reduction);

    // Reads the fields into the values (true, with the checks) or writes them back.
    bool Read();
    void Write();

    // The fields under their labels, units beside the times.
    QGridLayout* CreateFieldsLayout();
    // The trackbar's caption, with its tip; created with the layout of the fields.
    QLabel* CreateReductionLabel();

    // The trackbar's position as the last read took it.
    int Reduction() const { return m_reduction; }
    QButtonGroup* PlotModes() const { return m_plotModeGroup; }
    CReductionSlider* Trackbar() const { return m_trackbar; }
    // The fields in keyboard order, ahead of Start.
    QList<QWidget*> TabOrder() const;

  private:
    void Exchange(class CDataExchange& dx);
    void UpdateTrackbarTip();

    QWidget* m_form;
    RunSettings& m_settings;
    int& m_plotMode;
    int& m_reduction;

    QComboBox* m_headList = nullptr;
    QComboBox* m_tauRangeList = nullptr;
    QComboBox* m_dRangeList = nullptr;
    QLineEdit* m_dPercentEdit = nullptr;
    QLineEdit* m_t0Edit = nullptr;
    QLineEdit* m_t1Edit = nullptr;
    QLineEdit* m_t2Edit = nullptr;
    QButtonGroup* m_plotModeGroup = nullptr;
    CReductionSlider* m_trackbar = nullptr;
    QLabel* m_reductionLabel = nullptr;
};
