// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataExchange.h"

#include "NumberField.h"
#include "Prompts.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

bool CDataExchange::Fail(QLineEdit* edit) {
    m_failed = true;
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    return false;
}

bool CDataExchange::Number(QLineEdit* edit, double& value, double minValue, double maxValue) {
    if (m_failed) {
        return false;
    }
    if (!m_bSaveAndValidate) {
        edit->setText(QString::fromStdString(FormatNumberField(value)));
        return true;
    }
    const std::optional<double> scanned = ReadNumberField(edit->text().toStdString());
    if (!scanned) {
        VelkMessageBox(m_owner, QStringLiteral("Please enter a number."));
        return Fail(edit);
    }
    value = *scanned;
    // Written as a negated test so that a value that is not a number is refused as well.
    if (!(value >= minValue && value <= maxValue)) {
        VelkMessageBox(m_owner,
                       QStringLiteral("Please enter a number between %1 and %2.")
                           .arg(QString::fromStdString(FormatNumberField(minValue)),
                                QString::fromStdString(FormatNumberField(maxValue))),
                       MsgButtons::Ok, MsgIcon::Exclamation);
        return Fail(edit);
    }
    return true;
}

bool CDataExchange::ListIndex(QComboBox* list, int& index) {
    if (m_failed) {
        return false;
    }
    if (m_bSaveAndValidate) {
        const int selected = list->currentIndex();
        if (selected >= 0) {
            index = selected;
        }
    } else {
        list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
    }
    return true;
}

bool CDataExchange::RadioIndex(QButtonGroup* group, int& index) {
    if (m_failed) {
        return false;
    }
    const QList<QAbstractButton*> buttons = group->buttons();
    if (m_bSaveAndValidate) {
        index = -1;
        for (int i = 0; i < buttons.size(); ++i) {
            if (buttons[i]->isChecked()) {
                index = i;
            }
        }
        return true;
    }
    // An exclusive group refuses to release its last pressed button.
    const bool exclusive = group->exclusive();
    group->setExclusive(false);
    for (int i = 0; i < buttons.size(); ++i) {
        buttons[i]->setChecked(i == index);
    }
    group->setExclusive(exclusive);
    return true;
}

bool CDataExchange::SliderPosition(QSlider* slider, int& position) {
    if (m_failed) {
        return false;
    }
    if (m_bSaveAndValidate) {
        position = slider->value();
    } else {
        slider->setValue(position);
    }
    return true;
}
