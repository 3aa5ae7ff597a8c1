// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The units a value is shown in. Every value Velk keeps (data files, the archive, the fits) is
// in SI: tau in Pa, eta in Pa·s, D in 1/s. A unit is a view chosen for showing and writing
// values out, never a conversion of what is stored.
enum class ViscosityUnit { PascalSecond, MilliPascalSecond, Centipoise };
enum class StressUnit { Pascal, DynePerSquareCentimetre, PoundPer100SquareFeet };

// What the operator chose in Options; a method may bring its own. D stays in 1/s.
struct UnitChoice {
    ViscosityUnit viscosity = ViscosityUnit::PascalSecond;
    StressUnit stress = StressUnit::Pascal;
    bool IsSi() const {
        return viscosity == ViscosityUnit::PascalSecond && stress == StressUnit::Pascal;
    }
    friend bool operator==(const UnitChoice&, const UnitChoice&) = default;
};

inline constexpr ViscosityUnit kViscosityUnits[] = {
    ViscosityUnit::PascalSecond, ViscosityUnit::MilliPascalSecond, ViscosityUnit::Centipoise};
inline constexpr StressUnit kStressUnits[] = {
    StressUnit::Pascal, StressUnit::DynePerSquareCentimetre, StressUnit::PoundPer100SquareFeet};

// One pound-force on a hundred square feet in Pa, as drilling-fluid reports use it.
inline constexpr double kPaPerLb100ft2 = 0.47880259;

// The SI value of one unit: 1 mPa·s = 1 cP = 0.001 Pa·s; 1 dyn/cm² = 0.1 Pa; 1 lb/100 ft² =
// kPaPerLb100ft2.
double PascalSecondsPer(ViscosityUnit unit);
double PascalsPer(StressUnit unit);

// The unit as shown, in UTF-8: "Pa·s", "mPa·s", "cP"; "Pa", "dyn/cm²", "lb/100 ft²".
const char* UnitName(ViscosityUnit unit);
const char* UnitName(StressUnit unit);
// The same in ASCII, for profiles, command lines and headers read by scripts: "Pa.s", "mPa.s",
// "cP"; "Pa", "dyn/cm2", "lb/100ft2".
const char* UnitKey(ViscosityUnit unit);
const char* UnitKey(StressUnit unit);
// Either spelling.
std::optional<ViscosityUnit> ViscosityUnitFromName(std::string_view name);
std::optional<StressUnit> StressUnitFromName(std::string_view name);

// An SI value in the chosen unit.
double ViscosityIn(double pascalSeconds, ViscosityUnit unit);
double StressIn(double pascals, StressUnit unit);

// A value with its unit as shown.
struct ShownValue {
    double value = 0.0;
    std::string unit;
};
// A value given with its SI unit as the analysis names it ("Pa", "Pa·s", "Pa·sⁿ" of a
// consistency, "Pa/s" of a loop area) in the chosen units; any other unit ("1/s", "s", "%",
// "") is shown as it is.
ShownValue InUnits(double si, std::string_view siUnit, const UnitChoice& units);
// Only the unit's name, for a heading.
std::string UnitIn(std::string_view siUnit, const UnitChoice& units);
// The factor InUnits divides an SI value of siUnit by (1 when the unit is not converted).
double SiPerUnit(std::string_view siUnit, const UnitChoice& units);

// What a method's result measures, which decides the units it may be given in.
enum class Quantity {
    Viscosity,      // Pa·s, mPa·s, cP
    Stress,         // Pa, dyn/cm², lb/100 ft²
    Dimensionless,  // ""
    Percent,        // %
    LoopArea,       // Pa/s
    Consistency,    // Pa·sⁿ, mPa·sⁿ, dyn·sⁿ/cm², lb·sⁿ/100 ft²
    Time,           // s
    TempDifference, // K
};

// The SI unit of the quantity, a result's unit when its method names none.
const char* SiUnitOf(Quantity quantity);
// How many of unit make one SI unit (1000 for mPa·s); nullopt when the unit does not measure
// the quantity. The ASCII spellings are taken beside the UTF-8 ones ("mPa.s", "dyn/cm2").
std::optional<double> UnitFactor(Quantity quantity, std::string_view unit);
// The unit the quantity is shown in under the choice: the chosen viscosity or stress unit, a
// consistency in the stress unit times sⁿ; the SI unit of any other quantity.
std::string UnitOf(Quantity quantity, const UnitChoice& units);
// The units a quantity may be given in, for messages: "\"Pa·s\", \"mPa·s\" or \"cP\"".
std::string UnitChoices(Quantity quantity);
