// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunParameters.h"

#include "Conversion.h"
#include "DataExchange.h"
#include "DialogUnits.h"
#include "FlowCurvePlot.h"
#include "Instrument.h"
#include "ReductionSlider.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLabel* AddLabel(QWidget* form, const char* text, const QString& tip) {
    auto* label = new QLabel(QString::fromUtf8(text), form);
    label->setToolTip(tip);
    return label;
}

QComboBox* AddList(QWidget* form, int id, const QStringList& items, const QString& tip) {
    auto* list = NamedControl(new QComboBox(form), id);
    list->addItems(items);
    list->setToolTip(tip);
    return list;
}

QLineEdit* AddEdit(QWidget* form, int id, const QString& tip) {
    auto* edit = NamedControl(new QLineEdit(form), id);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    edit->setToolTip(tip);
    // Room for "0.5" and the like; the column needs no more.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000.0")) + 12);
    edit->setMaximumWidth(DialogUnitsToPixelsX(42));
    return edit;
}

QString RangeTip(const char* quantity) {
    return QStringLiteral("%1 range set on the instrument: ×1, ×10 or ×100. It must match the "
                          "instrument, or every %1 value is off by that factor.")
        .arg(QString::fromUtf8(quantity));
}

// T0, T1 and T2: the run lasts T0 + 2 × T1 + T2 minutes, plus 5 seconds.
const QString kTimeTips[] = {
    QStringLiteral("T0 in minutes: the first phase of the run, before the rising ramp. "
                   "The run lasts T0 + 2 × T1 + T2 minutes plus 5 s."),
    QStringLiteral("T1 in minutes: the length of the rising ramp, and again of the falling ramp. "
                   "The run lasts T0 + 2 × T1 + T2 minutes plus 5 s."),
    QStringLiteral("T2 in minutes: the phase held between the rising and the falling ramp. "
                   "The run lasts T0 + 2 × T1 + T2 minutes plus 5 s."),
};

} // namespace

int PlotModeControlId(int mode) {
    return mode == kPlotViscosity ? IDC_PLOT_VISCOSITY : IDC_PLOT_TAU + mode;
}

CRunParameters::CRunParameters(QWidget* form, RunSettings& settings, int& plotMode, int& reduction)
    : m_form(form), m_settings(settings), m_plotMode(plotMode), m_reduction(reduction) {
    QStringList heads;
    for (const InstrumentHead& head : kHeads) {
        heads.append(QString::fromLatin1(head.name.data(), qsizetype(head.name.size())));
    }
    QStringList ranges;
    for (const std::string_view range : kRangeNames) {
        ranges.append(QString::fromLatin1(range.data(), qsizetype(range.size())));
    }
    const QString headTip = QStringLiteral(
        "Measuring head fitted to the instrument; its factors turn the readings into Pa and 1/s.");
    const QString percentTip =
        QStringLiteral("D%: the shear rate D in percent (0 to 100), kept with the run settings.");
    m_headList = AddList(form, IDC_HEAD, heads, headTip);
    m_tauRangeList = AddList(form, IDC_TAU_RANGE, ranges, RangeTip("Tau"));
    m_dRangeList = AddList(form, IDC_D_RANGE, ranges, RangeTip("D"));
    m_dPercentEdit = AddEdit(form, IDC_D_PERCENT, percentTip);
    m_t0Edit = AddEdit(form, IDC_T0, kTimeTips[0]);
    m_t1Edit = AddEdit(form, IDC_T1, kTimeTips[1]);
    m_t2Edit = AddEdit(form, IDC_T2, kTimeTips[2]);

    m_plotModeGroup = new QButtonGroup(form);
    m_plotModeGroup->setExclusive(true);
    const char* const modeTips[] = {
        "Plot τ [Pa] against D [1/s]", "Plot the viscosity τ/D [Pa·s] against D [1/s]",
        "Plot τ against D on logarithmic axes",
        "Plot the viscosity curve η = τ/D against D on logarithmic axes"};
    for (const PlotModeInfo& mode : kPlotModes) {
        auto* button = NamedControl(new QPushButton(QString::fromLatin1(mode.buttonText), form),
                                    PlotModeControlId(mode.id));
        button->setCheckable(true);
        button->setToolTip(QString::fromUtf8(modeTips[mode.id]));
        m_plotModeGroup->addButton(button);
    }

    m_trackbar = NamedControl(new CReductionSlider(form), IDC_REDUCTION);
    m_trackbar->setRange(0, 100);
    m_trackbar->setTickPosition(QSlider::NoTicks);
    m_trackbar->setOrientation(Qt::Horizontal);
    m_trackbar->setValue(m_reduction);
    QObject::connect(m_trackbar, &QSlider::valueChanged, form, [this] { UpdateTrackbarTip(); });
    UpdateTrackbarTip();
}

bool CRunParameters::Read() {
    CDataExchange dx(m_form, true);
    Exchange(dx);
    return !dx.Failed();
}

void CRunParameters::Write() {
    CDataExchange dx(m_form, false);
    Exchange(dx);
}

void CRunParameters::Exchange(CDataExchange& dx) {
    if (!dx.Reading()) {
        // Only a damaged profile holds another index; writing it would select nothing, and the
        // next read would hand the conversion an index past its tables.
        if (!IsHeadIndex(m_settings.m_head)) {
            m_settings.m_head = 0;
        }
        for (int* index : {&m_settings.m_tauRange, &m_settings.m_dRange}) {
            if (!IsRangeIndex(*index)) {
                *index = 0;
            }
        }
    }
    // A failed field ends the pass: every step after it returns false without touching anything.
    dx.Number(m_dPercentEdit, m_settings.m_dPercent, kPercentRange.low, kPercentRange.high);
    dx.ListIndex(m_headList, m_settings.m_head);
    dx.ListIndex(m_tauRangeList, m_settings.m_tauRange);
    dx.ListIndex(m_dRangeList, m_settings.m_dRange);
    dx.Number(m_t0Edit, m_settings.m_t0, kMinutesRange.low, kMinutesRange.high);
    dx.Number(m_t1Edit, m_settings.m_t1, kMinutesRange.low, kMinutesRange.high);
    dx.Number(m_t2Edit, m_settings.m_t2, kMinutesRange.low, kMinutesRange.high);
    dx.RadioIndex(m_plotModeGroup, m_plotMode);
    dx.SliderPosition(m_trackbar, m_reduction);
}

QGridLayout* CRunParameters::CreateFieldsLayout() {
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(6);
    fields->setVerticalSpacing(6);
    struct Row {
        const char* label;
        QWidget* field;
        QString tip;
        bool unit;
    };
    const Row rows[] = {
        {"Head", m_headList, m_headList->toolTip(), false},
        {"Tau", m_tauRangeList, m_tauRangeList->toolTip(), false},
        {"D", m_dRangeList, m_dRangeList->toolTip(), false},
        {"D%", m_dPercentEdit, m_dPercentEdit->toolTip(), false},
        {"T0", m_t0Edit, kTimeTips[0], true},
        {"T1", m_t1Edit, kTimeTips[1], true},
        {"T2", m_t2Edit, kTimeTips[2], true},
    };
    int r = 0;
    for (const Row& row : rows) {
        // Space between the lists and the fields, and between D% and the times, as before.
        if (r == 3 || r == 4) {
            fields->setRowMinimumHeight(r * 2 - 1, 4);
        }
        fields->addWidget(AddLabel(m_form, row.label, row.tip), r * 2, 0);
        fields->addWidget(row.field, r * 2, 1);
        if (row.unit) {
            fields->addWidget(AddLabel(m_form, "min", row.tip), r * 2, 2);
        }
        ++r;
    }
    fields->setColumnStretch(1, 1);
    return fields;
}

QLabel* CRunParameters::CreateReductionLabel() {
    m_reductionLabel = AddLabel(m_form, "Data reduction", m_trackbar->toolTip());
    m_reductionLabel->setAlignment(Qt::AlignHCenter);
    return m_reductionLabel;
}

QList<QWidget*> CRunParameters::TabOrder() const {
    return {m_headList, m_tauRangeList, m_dRangeList, m_dPercentEdit, m_t0Edit, m_t1Edit, m_t2Edit};
}

void CRunParameters::UpdateTrackbarTip() {
    const QString tip =
        QStringLiteral("Data reduction: a point is kept when it differs from the last one kept "
                       "by more than %1 % of the run's span of D or of τ. Takes effect when "
                       "released, between runs.")
            .arg(QString::number(m_trackbar->value() / 20.0, 'f', 2));
    m_trackbar->setToolTip(tip);
    if (m_reductionLabel) {
        m_reductionLabel->setToolTip(tip);
    }
}
