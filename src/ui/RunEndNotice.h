// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunReport.h"

#include <QString>

class CRunControl;
class QWidget;

// Tells the operator, once, what went wrong in a run that has just ended: the instrument lost,
// readings out of range and what to do about them, silent stretches. A clean run says nothing.
class CRunEndNotice final : public IRunObserver {
  public:
    CRunEndNotice(QWidget* parent, const CRunControl& run);
    void OnRunEnded(RunEndReason reason) override;

  private:
    QWidget* m_parent;
    const CRunControl& m_run;
};

// The message of an ended run's warnings, one paragraph each; empty for a clean run.
QString RunWarningText(const RunReport& report);
