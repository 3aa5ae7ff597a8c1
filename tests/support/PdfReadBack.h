// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

// poppler's pdfinfo and pdftotext are Linux programs that a Windows test under wine cannot
// start; there the PDF is checked for its header only, and the native run of the same suite
// reads it back.
#ifdef _WIN32
inline constexpr bool kCanReadPdfBack = false;
#else
inline constexpr bool kCanReadPdfBack = true;
#endif

inline bool StartsAsPdf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-" && file.size() > 1000;
}
