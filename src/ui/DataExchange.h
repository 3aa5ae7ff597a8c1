// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QSlider;
class QWidget;

// One pass of the exchange between a form's controls and its members. Writing (read = false)
// never fails. Reading stops at the first field that fails: its message has been shown, the
// field has the focus with its whole text selected, and the caller must read nothing after it,
// so every routine returns false from then on.
class CDataExchange {
  public:
    CDataExchange(QWidget* owner, bool saveAndValidate)
        : m_owner(owner), m_bSaveAndValidate(saveAndValidate) {}

    bool Failed() const { return m_failed; }
    bool Reading() const { return m_bSaveAndValidate; }

    // A number field with inclusive bounds. An unreadable text leaves value unchanged; a number
    // outside the bounds is stored in value and then refused.
    bool Number(QLineEdit* edit, double& value, double minValue, double maxValue);
    // The index of the selected item. A list with no selection is not read into index: a -1
    // would otherwise reach the code that indexes tables with it.
    bool ListIndex(QComboBox* list, int& index);
    // The index of the pressed button in the group's order, -1 when none is pressed; writing
    // an index outside the group releases every button.
    bool RadioIndex(QButtonGroup* group, int& index);
    bool SliderPosition(QSlider* slider, int& position);

  private:
    bool Fail(QLineEdit* edit);

    QWidget* m_owner;
    bool m_bSaveAndValidate;
    bool m_failed = false;
};
