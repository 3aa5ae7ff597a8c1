// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Method.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CArchiveStore;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// A method for a new one to start from: the keys labs fill in first, with one result.
std::string NewMethodTemplate();

// Keeps an edited method in the archive. A version a run has used never changes: the edit is
// kept as the version after the newest one instead, and note says so. original is the method
// as it was before the edit (nullptr for a new one). False, with error, when it cannot be kept.
bool StoreEditedMethod(CArchiveStore& store, Method& edited, const Method* original, QString& note,
                       QString& error);

// The text editor of one method's JSON: OK reads it back with the strict reader and stays open
// on the first fault, shown under the text with where it is.
class CMethodEditDlg : public QDialog {
    Q_OBJECT
  public:
    CMethodEditDlg(const std::string& json, QWidget* parent = nullptr);
    QPlainTextEdit* Editor() const { return m_editor; }
    QLabel* ErrorLabel() const { return m_error; }
    // The method read at OK.
    const std::optional<Method>& Edited() const { return m_method; }
    void accept() override;

  private:
    QPlainTextEdit* m_editor;
    QLabel* m_error;
    std::optional<Method> m_method;
};

// File > Methods...: the archive's methods (the newest version of each), and New, Edit,
// Import and Export. It reads and writes the archive through a store of its own, opened per
// command, so it may stay open beside the form while runs go on.
class CMethodsDlg : public QDialog {
    Q_OBJECT
  public:
    using StoreOpener = std::function<std::unique_ptr<CArchiveStore>(QString& error)>;
    explicit CMethodsDlg(StoreOpener openStore, QWidget* parent = nullptr);

    // Reads the list again from the archive.
    void Reload();
    const std::vector<Method>& Methods() const { return m_methods; }
    QListWidget* List() const { return m_list; }
    // The commands, public so that tests drive them as clicks.
    void OnNew();
    void OnEdit();
    void OnImport();
    void OnExport();

    // Edits a method's JSON; nullopt when the operator cancelled. By default the editor dialog.
    std::function<std::optional<Method>(QWidget*, const std::string&)> m_edit;

  signals:
    // A method was stored: the form's chooser offers the archive's methods again.
    void methodsChanged();

  private:
    // Stores the method (an edit of original, or a new one) and tells the operator of a new
    // version or a failure.
    void Keep(Method method, const Method* original);
    const Method* Selected() const;
    void UpdateButtons();

    StoreOpener m_openStore;
    std::vector<Method> m_methods;
    std::vector<bool> m_used;
    QListWidget* m_list;
    QPushButton* m_editButton;
    QPushButton* m_exportButton;
};
