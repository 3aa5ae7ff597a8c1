// SPDX-License-Identifier: GPL-3.0-or-later
#include "Units.h"

namespace {

struct ViscosityUnitInfo {
    ViscosityUnit unit;
    double si;
    const char* name;
    const char* key;
};
struct StressUnitInfo {
    StressUnit unit;
    double si;
    const char* name;
    const char* key;
};

constexpr ViscosityUnitInfo kViscosity[] = {
    {ViscosityUnit::PascalSecond, 1.0, "Pa·s", "Pa.s"},
    {ViscosityUnit::MilliPascalSecond, 1e-3, "mPa·s", "mPa.s"},
    {ViscosityUnit::Centipoise, 1e-3, "cP", "cP"},
};
// The pound-force is 4.4482216152605 N and a hundred square feet 9.290304 m², both exact by
// definition; their ratio rounded to the eight digits the drilling-fluid practice quotes.
constexpr StressUnitInfo kStress[] = {
    {StressUnit::Pascal, 1.0, "Pa", "Pa"},
    {StressUnit::DynePerSquareCentimetre, 0.1, "dyn/cm²", "dyn/cm2"},
    {StressUnit::PoundPer100SquareFeet, 0.47880259, "lb/100 ft²", "lb/100ft2"},
};

const ViscosityUnitInfo& Info(ViscosityUnit unit) {
    for (const ViscosityUnitInfo& info : kViscosity) {
        if (info.unit == unit) {
            return info;
        }
    }
    return kViscosity[0];
}

const StressUnitInfo& Info(StressUnit unit) {
    for (const StressUnitInfo& info : kStress) {
        if (info.unit == unit) {
            return info;
        }
    }
    return kStress[0];
}

// What an SI unit of the analysis measures, and so which choice converts it.
enum class Kind { Stress, Viscosity, Consistency, StressRate, Other };

Kind KindOf(std::string_view siUnit) {
    if (siUnit == "Pa") {
        return Kind::Stress;
    }
    if (siUnit == "Pa·s") {
        return Kind::Viscosity;
    }
    if (siUnit == "Pa·sⁿ") {
        return Kind::Consistency;
    }
    if (siUnit == "Pa/s") {
        return Kind::StressRate;
    }
    return Kind::Other;
}

} // namespace

double PascalSecondsPer(ViscosityUnit unit) {
    return Info(unit).si;
}
double PascalsPer(StressUnit unit) {
    return Info(unit).si;
}
const char* UnitName(ViscosityUnit unit) {
    return Info(unit).name;
}
const char* UnitName(StressUnit unit) {
    return Info(unit).name;
}
const char* UnitKey(ViscosityUnit unit) {
    return Info(unit).key;
}
const char* UnitKey(StressUnit unit) {
    return Info(unit).key;
}

std::optional<ViscosityUnit> ViscosityUnitFromName(std::string_view name) {
    for (const ViscosityUnitInfo& info : kViscosity) {
        if (name == info.name || name == info.key) {
            return info.unit;
        }
    }
    return std::nullopt;
}

std::optional<StressUnit> StressUnitFromName(std::string_view name) {
    for (const StressUnitInfo& info : kStress) {
        if (name == info.name || name == info.key) {
            return info.unit;
        }
    }
    return std::nullopt;
}

double ViscosityIn(double pascalSeconds, ViscosityUnit unit) {
    return pascalSeconds / Info(unit).si;
}

double StressIn(double pascals, StressUnit unit) {
    return pascals / Info(unit).si;
}

double SiPerUnit(std::string_view siUnit, const UnitChoice& units) {
    switch (KindOf(siUnit)) {
    case Kind::Stress:
    case Kind::Consistency:
    case Kind::StressRate:
        return PascalsPer(units.stress);
    case Kind::Viscosity:
        return PascalSecondsPer(units.viscosity);
    case Kind::Other:
        break;
    }
    return 1.0;
}

std::string UnitIn(std::string_view siUnit, const UnitChoice& units) {
    const std::string stress = UnitName(units.stress);
    switch (KindOf(siUnit)) {
    case Kind::Stress:
        return stress;
    case Kind::Viscosity:
        return UnitName(units.viscosity);
    case Kind::Consistency:
        // K·Dⁿ is a stress, so K is a stress times sⁿ in whatever unit tau is shown.
        return units.stress == StressUnit::Pascal ? "Pa·sⁿ" : "(" + stress + ")·sⁿ";
    case Kind::StressRate:
        return units.stress == StressUnit::Pascal ? "Pa/s" : "(" + stress + ")/s";
    case Kind::Other:
        break;
    }
    return std::string(siUnit);
}

ShownValue InUnits(double si, std::string_view siUnit, const UnitChoice& units) {
    return {si / SiPerUnit(siUnit, units), UnitIn(siUnit, units)};
}
