// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xlsxwriter.h>

#include <gtest/gtest.h>

#include <string>

// A flow curve as rheometer software commonly exports it to a workbook, written by
// libxlsxwriter: a title block, a header row with units in a second row, the up curve and the
// down curve each under its own header rows; D, tau, eta and the time as numbers, the
// temperature as text with a decimal comma (as a lab's template often types it), and the
// point number left out of one row, so a reader that does not place cells by their reference
// shifts that row's columns.
struct LabReading {
    double point; // 0: the cell is left out
    double d, tau, eta, time;
    const char* temperature;
    double temperatureC;
};
inline constexpr LabReading kLabUp[] = {
    {1, 1.5, 0.768, 512, 10, "25,01", 25.01},
    {0, 15, 7.71, 514, 20, "25,02", 25.02},
    {3, 150, 77.4, 516, 30.5, "24,98", 24.98},
};
inline constexpr LabReading kLabDown[] = {
    {4, 150, 76.95, 513, 40.5, "25,00", 25.0},
    {5, 15, 7.65, 510, 50, "25,03", 25.03},
    {6, 0.015, 1.25e-05, 0.8333, 60, "25,04", 25.04},
};
// The rows as the spreadsheet numbers them.
inline constexpr int kLabTitleRows = 3;
inline constexpr int kLabFirstUpRow = 8;

// inlineStrings: libxlsxwriter's constant-memory mode, which writes strings into the cells
// instead of the shared-strings part, as some exporters do.
inline void WriteLabWorkbook(const std::string& path, bool inlineStrings = false) {
    lxw_workbook_options options{};
    options.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    ASSERT_NE(book, nullptr);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Flow curve");
    worksheet_write_string(sheet, 0, 0, "Sample:", nullptr);
    worksheet_write_string(sheet, 0, 1, "Paint A, lot 7", nullptr);
    worksheet_write_string(sheet, 1, 0, "Measuring system:", nullptr);
    worksheet_write_string(sheet, 1, 1, "cone-plate CP50", nullptr);
    worksheet_write_string(sheet, 2, 0, "Calibrated:", nullptr);
    worksheet_write_boolean(sheet, 2, 1, 1, nullptr);
    lxw_row_t row = 4; // row 4 is left empty
    const auto block = [&](const char* title, const LabReading* readings) {
        worksheet_write_string(sheet, row++, 0, title, nullptr);
        const char* names[] = {"Point",     "Shear rate", "Shear stress",
                               "Viscosity", "Time",       "Temperature"};
        const char* units[] = {"",
                               "[1/s]",
                               "[Pa]",
                               "[mPa\xC2\xB7s]",
                               "[s]",
                               "[\xC2\xB0"
                               "C]"};
        // Row by row: the constant-memory writer drops cells of a row it has left.
        for (lxw_col_t c = 0; c < 6; ++c) {
            worksheet_write_string(sheet, row, c, names[c], nullptr);
        }
        ++row;
        for (lxw_col_t c = 1; c < 6; ++c) {
            worksheet_write_string(sheet, row, c, units[c], nullptr);
        }
        ++row;
        for (int i = 0; i < 3; ++i, ++row) {
            const LabReading& r = readings[i];
            if (r.point != 0) {
                worksheet_write_number(sheet, row, 0, r.point, nullptr);
            }
            worksheet_write_number(sheet, row, 1, r.d, nullptr);
            worksheet_write_number(sheet, row, 2, r.tau, nullptr);
            worksheet_write_number(sheet, row, 3, r.eta, nullptr);
            worksheet_write_number(sheet, row, 4, r.time, nullptr);
            worksheet_write_string(sheet, row, 5, r.temperature, nullptr);
        }
    };
    block("Interval 1: ramp up", kLabUp);
    block("Interval 2: ramp down", kLabDown);
    // A second sheet the import must not read.
    lxw_worksheet* notes = workbook_add_worksheet(book, "Notes");
    worksheet_write_number(notes, 0, 0, 999, nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

// The profile that reads it: D by its column, the rest by their headings, the decimal comma
// for the text cells; blocks: "" (all) or such as ", \"blocks\": [2]".
inline std::string LabWorkbookProfile(const std::string& blocks = "") {
    return R"({"name": "Lab C workbook", "separator": ";", "decimal": ",", "skip_rows": 3,
        "columns": {"d": {"column": 2}, "tau": {"header": "Shear stress", "unit": "Pa"},
                    "time": {"header": "Time"}, "temperature": {"header": "Temperature"}})" +
           blocks + "}";
}
