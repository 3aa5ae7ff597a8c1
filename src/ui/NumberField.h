#pragma once

#include <optional>
#include <string>

// Text of the number fields on the measurement form and in the Options dialog. Both directions
// use '.' as the decimal point whatever the locale, so a profile or a habit carried from one
// machine to another reads the same everywhere.

// Reads text as the C conversion "%lf" does: leading white space skipped, the longest decimal
// prefix (sign, digits, '.', exponent) taken and the rest ignored. Only the first 399
// characters count, as the fields' buffers always did. Empty when no number can be taken.
std::optional<double> ScanNumberField(const std::string& text);

// Writes value as "%.*g" with 15 significant digits: 33.3 shows as 33.3, 1.0 as 1.
std::string FormatNumberField(double value);
