// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunDocument.h"
#include "XlsxTable.h"

#include <QDateTime>

#include <optional>
#include <string>
#include <vector>

// Flow curves exported by other instruments' software, read through an import profile: which
// column holds D, tau, eta, the time and the temperature, in which units, how the text is
// written (encoding, separator, decimal comma) and which rows form the curve. Profiles are JSON
// files (docs/exchange.md) that labs share.

struct TableColumn {
    int index = 0;      // 1 for the first column; 0: found by its header
    std::string header; // the heading text to find (case and blanks around it ignored)
    std::string unit;   // empty: the quantity's default unit
};

struct ImportProfile {
    std::string name;
    std::string encoding = "utf-8"; // "utf-8", "utf-16" (byte order by its mark), "latin-1"
    char separator = ',';
    char decimal = '.';
    // Lines before the table (a title block), never read as data; in a workbook, the sheet's
    // rows as it numbers them, empty ones too. The encoding and separator are for text only.
    int skipRows = 0;
    std::optional<TableColumn> d, tau, eta, time, temperature;
    // The blocks of data rows (rows that hold numbers, parted by rows that do not, such as a
    // new header block) that form the curve, 1 for the first; empty: all of them.
    std::vector<int> blocks;
};

std::optional<ImportProfile> ImportProfileFromJson(const std::string& text, ExchangeError& error);
std::string ImportProfileToJson(const ImportProfile& profile);

// Where named profiles are kept: import-profiles/ beside this computer's archive
// ($XDG_DATA_HOME/Velk/import-profiles); each is NAME.json, a file to copy to another computer.
std::string ImportProfilesFolder();
// A profile from a file, or by its name from ImportProfilesFolder(); nullopt with error.
std::optional<ImportProfile> LoadImportProfile(const std::string& fileOrName, std::string& error);

// The table's rows and cells: an XLSX workbook (told by its content, not its name) from its
// first sheet, any other file as text in the profile's encoding split at its separator.
// nullopt with error when the file cannot be read so.
std::optional<TableRows> ReadTableRows(const std::string& bytes, const ImportProfile& profile,
                                       std::string& error);

// The table's bytes as a run: its readings in SI, without raw words (an imported run has none:
// they are 0), the original file's name and SHA-256, and a uid made from the file and the
// profile, so importing the same file again adds nothing. startedUtc: when the curve was taken,
// as well as it is known (the file's time). nullopt with error (naming the line) when the table
// does not fit the profile.
std::optional<RunDocument> ImportTable(const std::string& bytes, const std::string& fileName,
                                       const QDateTime& startedUtc, const ImportProfile& profile,
                                       std::string& error);
