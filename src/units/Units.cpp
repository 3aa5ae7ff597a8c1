// SPDX-License-Identifier: GPL-3.0-or-later
#include "Units.h"

#include <cstddef>

namespace {

// Every unit Velk shows or reads, once. The rows of a quantity that has a choice in Options
// (viscosity, stress) come in the order of its enum.
struct UnitRow {
    Quantity quantity;
    double si;        // the SI value of one unit
    const char* name; // as shown, UTF-8
    const char* key;  // ASCII, for profiles, command lines and headers read by scripts
    // More spellings a hand-written method may use; nullptr where there are none.
    const char* others[2];
};

// The pound-force is 4.4482216152605 N and a hundred square feet 9.290304 m², both exact by
// definition; kPaPerLb100ft2 is their ratio rounded to the eight digits the drilling-fluid
// practice quotes.
constexpr UnitRow kUnits[] = {
    {Quantity::Viscosity, 1.0, "Pa·s", "Pa.s", {"Pa s", nullptr}},
    {Quantity::Viscosity, 1e-3, "mPa·s", "mPa.s", {"mPa s", nullptr}},
    {Quantity::Viscosity, 1e-3, "cP", "cP", {nullptr, nullptr}},
    {Quantity::Stress, 1.0, "Pa", "Pa", {nullptr, nullptr}},
    {Quantity::Stress, 0.1, "dyn/cm²", "dyn/cm2", {nullptr, nullptr}},
    {Quantity::Stress, kPaPerLb100ft2, "lb/100 ft²", "lb/100ft2", {"lb/100ft²", "lb/100 ft2"}},
    {Quantity::Consistency, 1.0, "Pa·sⁿ", "Pa.s^n", {nullptr, nullptr}},
    {Quantity::Consistency, 1e-3, "mPa·sⁿ", "mPa.s^n", {nullptr, nullptr}},
    {Quantity::Consistency, 0.1, "dyn·sⁿ/cm²", "dyn.s^n/cm2", {"(dyn/cm²)·sⁿ", nullptr}},
    {Quantity::Consistency,
     kPaPerLb100ft2,
     "lb·sⁿ/100 ft²",
     "lb.s^n/100ft2",
     {"(lb/100 ft²)·sⁿ", nullptr}},
    {Quantity::Dimensionless, 1.0, "", "", {nullptr, nullptr}},
    {Quantity::Percent, 1.0, "%", "%", {nullptr, nullptr}},
    {Quantity::LoopArea, 1.0, "Pa/s", "Pa/s", {nullptr, nullptr}},
    {Quantity::Time, 1.0, "s", "s", {nullptr, nullptr}},
    {Quantity::TempDifference, 1.0, "K", "K", {nullptr, nullptr}},
};

// The index-th row of the quantity; the quantity's first (its SI unit) past the end.
const UnitRow& RowOf(Quantity quantity, int index) {
    const UnitRow* first = nullptr;
    for (const UnitRow& row : kUnits) {
        if (row.quantity != quantity) {
            continue;
        }
        if (first == nullptr) {
            first = &row;
        }
        if (index-- == 0) {
            return row;
        }
    }
    return first != nullptr ? *first : kUnits[0];
}

const UnitRow& Row(ViscosityUnit unit) {
    return RowOf(Quantity::Viscosity, static_cast<int>(unit));
}
const UnitRow& Row(StressUnit unit) {
    return RowOf(Quantity::Stress, static_cast<int>(unit));
}

bool Spells(const UnitRow& row, std::string_view name) {
    return name == row.name || name == row.key || (row.others[0] && name == row.others[0]) ||
           (row.others[1] && name == row.others[1]);
}

template <typename Unit, std::size_t N>
std::optional<Unit> FromName(const Unit (&units)[N], std::string_view name) {
    for (Unit unit : units) {
        if (Spells(Row(unit), name)) {
            return unit;
        }
    }
    return std::nullopt;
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
    return Row(unit).si;
}
double PascalsPer(StressUnit unit) {
    return Row(unit).si;
}
const char* UnitName(ViscosityUnit unit) {
    return Row(unit).name;
}
const char* UnitName(StressUnit unit) {
    return Row(unit).name;
}
const char* UnitKey(ViscosityUnit unit) {
    return Row(unit).key;
}
const char* UnitKey(StressUnit unit) {
    return Row(unit).key;
}

std::optional<ViscosityUnit> ViscosityUnitFromName(std::string_view name) {
    return FromName(kViscosityUnits, name);
}

std::optional<StressUnit> StressUnitFromName(std::string_view name) {
    return FromName(kStressUnits, name);
}

double ViscosityIn(double pascalSeconds, ViscosityUnit unit) {
    return pascalSeconds / Row(unit).si;
}

double StressIn(double pascals, StressUnit unit) {
    return pascals / Row(unit).si;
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

const char* SiUnitOf(Quantity quantity) {
    return RowOf(quantity, 0).name;
}

std::optional<double> UnitFactor(Quantity quantity, std::string_view unit) {
    for (const UnitRow& row : kUnits) {
        if (row.quantity == quantity && Spells(row, unit)) {
            return 1.0 / row.si;
        }
    }
    return std::nullopt;
}

std::string UnitOf(Quantity quantity, const UnitChoice& units) {
    switch (quantity) {
    case Quantity::Viscosity:
        return UnitName(units.viscosity);
    case Quantity::Stress:
        return UnitName(units.stress);
    case Quantity::Consistency:
        for (const UnitRow& row : kUnits) {
            if (row.quantity == quantity && row.si == PascalsPer(units.stress)) {
                return row.name;
            }
        }
        break;
    default:
        break;
    }
    return SiUnitOf(quantity);
}

std::string UnitChoices(Quantity quantity) {
    std::string text;
    int count = 0;
    for (const UnitRow& row : kUnits) {
        count += row.quantity == quantity ? 1 : 0;
    }
    int i = 0;
    for (const UnitRow& row : kUnits) {
        if (row.quantity != quantity) {
            continue;
        }
        text += i == 0 ? "" : (i == count - 1 ? " or " : ", ");
        text += *row.name ? std::string("\"") + row.name + "\"" : std::string("no unit (\"\")");
        ++i;
    }
    return text;
}
