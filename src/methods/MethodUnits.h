// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a result measures, which decides the units it may be given in.
enum class Quantity {
    Viscosity,      // Pa·s, mPa·s, cP
    Stress,         // Pa, dyn/cm², lb/100ft²
    Dimensionless,  // ""
    Percent,        // %
    LoopArea,       // Pa/s
    Consistency,    // Pa·sⁿ, mPa·sⁿ, dyn·sⁿ/cm²
    Time,           // s
    TempDifference, // K
};

// The SI unit a result of the quantity has when the method names none.
const char* SiUnitOf(Quantity quantity);
// How many of unit make one SI unit (1000 for mPa·s); nullopt when the unit does not measure the
// quantity. ASCII spellings are taken beside the UTF-8 ones ("mPa.s", "dyn/cm2", "lb/100ft2").
std::optional<double> UnitFactor(Quantity quantity, std::string_view unit);
// The units a quantity may be given in, for messages: "Pa·s, mPa·s or cP".
std::string UnitChoices(Quantity quantity);

// One pound-force per 100 square feet in Pa.
inline constexpr double kPaPerLb100ft2 = 4.4482216152605 / 9.290304;
