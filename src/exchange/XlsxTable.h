// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

// One cell of a table read from a file: its text, and whether the file stored it as a number.
// A workbook's numeric cell is written with '.' whatever the lab's locale, so it must not be
// read with the decimal comma a text table of the same instrument uses.
struct TableCell {
    std::string text;
    bool number = false;
};
using TableRows = std::vector<std::vector<TableCell>>;

// Whether bytes are a zip archive, as an XLSX workbook is (its first bytes, not its name).
bool IsZipArchive(const std::string& bytes);

// The first sheet of an XLSX workbook: shared and inline strings, numbers, booleans (TRUE or
// FALSE), each at the row and column its reference gives, so cells and rows the sheet leaves
// out stay empty in their places. nullopt with error naming the part at fault.
std::optional<TableRows> ReadXlsxFirstSheet(const std::string& bytes, std::string& error);
