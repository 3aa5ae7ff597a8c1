// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunArchiver.h"

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

// Sample, Operator and Notes for the next run: a small panel beside the form.
class CSampleDetailsPanel : public QWidget {
    Q_OBJECT
  public:
    explicit CSampleDetailsPanel(QWidget* parent = nullptr);

    SampleDetails Details() const;
    void SetOperator(const QString& name);
    // Shows these details, as those of the run the form holds.
    void SetDetails(const SampleDetails& details);
    // Shows the details of a run opened from the archive, read-only: they are that run's, and
    // typed here they would go to the next run instead. The Report and Export dialogs correct
    // them. The next run's operator is kept for NextRun.
    void ShowOpenedRun(const SampleDetails& details);
    bool ShowsOpenedRun() const { return m_openedRun; }
    // Ready for the next run: a sample's details belong to one run, its operator usually stays
    // (the one before a run was opened, not that run's).
    void ClearSample();
    // Locked while a run goes: the run row has them already.
    void SetRunning(bool running);

    QLineEdit* SampleEdit() const { return m_sample; }
    QLineEdit* OperatorEdit() const { return m_operator; }
    QPlainTextEdit* NotesEdit() const { return m_notes; }

  private:
    QLineEdit* m_sample = nullptr;
    QLineEdit* m_operator = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    bool m_openedRun = false;
    QString m_nextOperator; // while an opened run shows
};
