// SPDX-License-Identifier: GPL-3.0-or-later
#include "MethodUnits.h"

#include <span>

namespace {

struct Unit {
    const char* name;
    double perSi;
    bool shown; // listed in messages; the others are ASCII spellings of a shown one
};

constexpr Unit kViscosity[] = {{"Pa·s", 1.0, true},  {"mPa·s", 1e3, true}, {"cP", 1e3, true},
                               {"Pa.s", 1.0, false}, {"Pa s", 1.0, false}, {"mPa.s", 1e3, false},
                               {"mPa s", 1e3, false}};
constexpr Unit kStress[] = {{"Pa", 1.0, true},
                            {"dyn/cm²", 10.0, true},
                            {"lb/100ft²", 1.0 / kPaPerLb100ft2, true},
                            {"dyn/cm2", 10.0, false},
                            {"lb/100ft2", 1.0 / kPaPerLb100ft2, false},
                            {"lb/100 ft²", 1.0 / kPaPerLb100ft2, false},
                            {"lb/100 ft2", 1.0 / kPaPerLb100ft2, false}};
constexpr Unit kDimensionless[] = {{"", 1.0, true}};
constexpr Unit kPercent[] = {{"%", 1.0, true}};
constexpr Unit kLoopArea[] = {{"Pa/s", 1.0, true}};
constexpr Unit kConsistency[] = {{"Pa·sⁿ", 1.0, true},       {"mPa·sⁿ", 1e3, true},
                                 {"dyn·sⁿ/cm²", 10.0, true}, {"Pa.s^n", 1.0, false},
                                 {"mPa.s^n", 1e3, false},    {"dyn.s^n/cm2", 10.0, false}};
constexpr Unit kTime[] = {{"s", 1.0, true}};
constexpr Unit kTempDifference[] = {{"K", 1.0, true}};

std::span<const Unit> UnitsOf(Quantity quantity) {
    switch (quantity) {
    case Quantity::Viscosity:
        return kViscosity;
    case Quantity::Stress:
        return kStress;
    case Quantity::Dimensionless:
        return kDimensionless;
    case Quantity::Percent:
        return kPercent;
    case Quantity::LoopArea:
        return kLoopArea;
    case Quantity::Consistency:
        return kConsistency;
    case Quantity::Time:
        return kTime;
    case Quantity::TempDifference:
        return kTempDifference;
    }
    return kDimensionless;
}

} // namespace

const char* SiUnitOf(Quantity quantity) {
    return UnitsOf(quantity).front().name;
}

std::optional<double> UnitFactor(Quantity quantity, std::string_view unit) {
    for (const Unit& u : UnitsOf(quantity)) {
        if (unit == u.name) {
            return u.perSi;
        }
    }
    return std::nullopt;
}

std::string UnitChoices(Quantity quantity) {
    std::string text;
    const std::span<const Unit> units = UnitsOf(quantity);
    int shown = 0;
    for (const Unit& u : units) {
        shown += u.shown ? 1 : 0;
    }
    int i = 0;
    for (const Unit& u : units) {
        if (!u.shown) {
            continue;
        }
        text += i == 0 ? "" : (i == shown - 1 ? " or " : ", ");
        text += *u.name ? std::string("\"") + u.name + "\"" : std::string("no unit (\"\")");
        ++i;
    }
    return text;
}
