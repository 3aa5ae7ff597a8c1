// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTypes.h"
#include "TableImport.h"

#include <QDialog>

#include <array>
#include <optional>

class CArchiveStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// File > Import table...: another instrument's exported table into the archive through a
// column mapping. The mapping is an import profile (TableImport.h), saved by name into the
// profiles folder; the preview and the line under it show what the mapping reads at once.
class CImportTableDlg : public QDialog {
    Q_OBJECT
  public:
    // store: the local archive, open, used from this thread only.
    explicit CImportTableDlg(CArchiveStore& store, QWidget* parent = nullptr);

    // The table to read; shows its first lines as the encoding decodes them, or a workbook's
    // first rows.
    void SetFile(const QString& path);
    // The form's mapping as a profile, checked as a profile file is; nullopt with error.
    std::optional<ImportProfile> Profile(QString& error) const;
    void ShowProfile(const ImportProfile& profile);
    // Saves the mapping under its name; false, with a message, when it cannot be.
    bool OnSaveProfile();
    // Imports the table; the run then is in the archive and runImported has been sent. False,
    // with a message, when the table does not fit the mapping or the archive fails.
    bool OnImport();

    QLineEdit* FileEdit() const { return m_file; }
    QComboBox* ProfileCombo() const { return m_profiles; }
    QLineEdit* NameEdit() const { return m_name; }
    QComboBox* EncodingCombo() const { return m_encoding; }
    QComboBox* SeparatorCombo() const { return m_separator; }
    QComboBox* DecimalCombo() const { return m_decimal; }
    QSpinBox* SkipRowsSpin() const { return m_skipRows; }
    // D, tau, eta, time, temperature: the column (its number or its heading) and the unit.
    QLineEdit* ColumnEdit(int quantity) const { return m_columns[quantity]; }
    QComboBox* UnitCombo(int quantity) const { return m_units[quantity]; }
    QLineEdit* BlocksEdit() const { return m_blocks; }
    QLabel* StatusLabel() const { return m_status; }
    QPlainTextEdit* PreviewEdit() const { return m_preview; }

    static constexpr int kD = 0, kTau = 1, kEta = 2, kTime = 3, kTemperature = 4;

  signals:
    void runImported(const RunData& run);

  private:
    void Choose();
    void LoadProfiles();
    void UseProfile(int index);
    // The preview and the status line for the current file and mapping.
    void Refresh();

    CArchiveStore& m_store;
    std::string m_bytes;                      // the file's bytes, read once
    std::optional<QString> m_workbookPreview; // when they are a workbook
    QLineEdit* m_file;
    QComboBox* m_profiles;
    QLineEdit* m_name;
    QComboBox* m_encoding;
    QComboBox* m_separator;
    QComboBox* m_decimal;
    QSpinBox* m_skipRows;
    std::array<QLineEdit*, 5> m_columns{};
    std::array<QComboBox*, 5> m_units{};
    QLineEdit* m_blocks;
    QPlainTextEdit* m_preview;
    QLabel* m_status;
    QPushButton* m_import;
};
