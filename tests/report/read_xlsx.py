#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints every sheet of an XLSX workbook as read by openpyxl, one cell row per line, cells
# separated by a tab, so a C++ test can check the values another library reads back.
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True)
for sheet in book.worksheets:
    print("[" + sheet.title + "]")
    for row in sheet.iter_rows(values_only=True):
        print("\t".join("" if v is None
                        else repr(float(v)) if isinstance(v, (int, float)) else str(v)
                        for v in row))
