// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

// Text of the number fields on the measurement form and in the Options dialog. Many labs type a
// decimal comma, so a field takes "0,5" as well as "0.5"; what the program writes into a field,
// a data file or the profile always has '.'.

// The field's whole text as one number: blanks around it allowed, '.' or ',' as the decimal
// point, otherwise the data file's number syntax (ParseNumber) plus an optional leading '+'.
// Anything else - "0,5 min", "1.000,5", "inf", an empty field - gives nullopt, never a prefix:
// reading "0,5" as 0 once turned a 35-second run into a 5-second one.
std::optional<double> ReadNumberField(const std::string& text);

// Writes value as "%.*g" with 15 significant digits: 33.3 shows as 33.3, 1.0 as 1.
std::string FormatNumberField(double value);
