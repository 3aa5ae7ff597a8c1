// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunReport.h"

#include <QString>

class QWidget;

#include <optional>

// Tells the operator, once, what went wrong in a run that has just ended: the instrument lost,
// readings out of range and what to do about them, silent stretches. A clean run says nothing.
// The observer only keeps the end: its message is modal, and shown inside the observers it
// would hold back the ones after it (the archive stamped the run's end when it was closed).
// ShowPending shows it once run control has returned.
class CRunEndNotice final : public IRunObserver {
  public:
    explicit CRunEndNotice(QWidget* parent);
    void OnRunEnded(const RunEnd& end) override;
    // The message of the run that ended since the last call, if it has anything to say.
    void ShowPending();

  private:
    QWidget* m_parent;
    std::optional<RunEnd> m_pending;
};

// The message of an ended run's warnings, one paragraph each; empty for a clean run.
QString RunWarningText(const RunReport& report);
