// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xlsxwriter.h>

#include <string>

// The libxlsxwriter calls the XLSX export makes, looked up the first time a workbook is written.
// Linked, the library and the zip and OpenSSL libraries under it were loaded and relocated at
// every start of every program, about 1.5 MiB of the window's memory, for an export most runs
// never make. The members keep the library's own names.
struct LibXlsxWriter {
    decltype(&::workbook_new) workbook_new = nullptr;
    decltype(&::workbook_add_format) workbook_add_format = nullptr;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
    decltype(&::workbook_close) workbook_close = nullptr;
    decltype(&::format_set_bold) format_set_bold = nullptr;
    decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
    decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
    decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
    decltype(&::worksheet_freeze_panes) worksheet_freeze_panes = nullptr;
    decltype(&::lxw_strerror) lxw_strerror = nullptr;
};

// The library's calls, loaded once for the whole process; nullptr when it cannot be loaded,
// with the reason in error.
const LibXlsxWriter* LoadLibXlsxWriter(std::string& error);
