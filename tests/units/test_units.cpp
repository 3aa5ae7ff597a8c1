// SPDX-License-Identifier: GPL-3.0-or-later
// The units a value is shown in: each factor against its definition, both spellings of every
// name, and which SI units a choice converts. A wrong factor would put a wrong number on every
// axis, table and export while the files stay right, so each is checked on its own row.

#include "Units.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct StressRow {
    StressUnit unit;
    double pascals; // one unit in Pa
    const char* name;
    const char* key;
};

TEST(Units, StressFactorsAndNames) {
    const StressRow rows[] = {
        {StressUnit::Pascal, 1.0, "Pa", "Pa"},
        // 1 dyn = 1e-5 N on 1 cm² = 1e-4 m².
        {StressUnit::DynePerSquareCentimetre, 0.1, "dyn/cm²", "dyn/cm2"},
        // 1 lbf = 4.4482216152605 N on 100 ft² = 9.290304 m², to eight digits.
        {StressUnit::PoundPer100SquareFeet, 0.47880259, "lb/100 ft²", "lb/100ft2"},
    };
    for (const StressRow& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(PascalsPer(row.unit), row.pascals);
        EXPECT_STREQ(UnitName(row.unit), row.name);
        EXPECT_STREQ(UnitKey(row.unit), row.key);
        EXPECT_EQ(StressUnitFromName(row.name), row.unit);
        EXPECT_EQ(StressUnitFromName(row.key), row.unit);
        EXPECT_DOUBLE_EQ(StressIn(row.pascals * 7.5, row.unit), 7.5);
    }
    EXPECT_NEAR(PascalsPer(StressUnit::PoundPer100SquareFeet), 4.4482216152605 / 9.290304, 5e-9);
    EXPECT_FALSE(StressUnitFromName("psi"));
    EXPECT_FALSE(StressUnitFromName(""));
}

struct ViscosityRow {
    ViscosityUnit unit;
    double pascalSeconds;
    const char* name;
    const char* key;
};

TEST(Units, ViscosityFactorsAndNames) {
    const ViscosityRow rows[] = {
        {ViscosityUnit::PascalSecond, 1.0, "Pa·s", "Pa.s"},
        {ViscosityUnit::MilliPascalSecond, 1e-3, "mPa·s", "mPa.s"},
        // The centipoise is the millipascal-second under its CGS name: 1 P = 0.1 Pa·s.
        {ViscosityUnit::Centipoise, 1e-3, "cP", "cP"},
    };
    for (const ViscosityRow& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(PascalSecondsPer(row.unit), row.pascalSeconds);
        EXPECT_STREQ(UnitName(row.unit), row.name);
        EXPECT_STREQ(UnitKey(row.unit), row.key);
        EXPECT_EQ(ViscosityUnitFromName(row.name), row.unit);
        EXPECT_EQ(ViscosityUnitFromName(row.key), row.unit);
    }
    EXPECT_DOUBLE_EQ(ViscosityIn(0.412, ViscosityUnit::MilliPascalSecond), 412.0);
    EXPECT_DOUBLE_EQ(ViscosityIn(0.412, ViscosityUnit::Centipoise), 412.0);
    EXPECT_FALSE(ViscosityUnitFromName("P"));
}

struct ShownRow {
    double si;
    const char* siUnit;
    UnitChoice units;
    double value;
    const char* unit;
};

// The analysis names its SI units; a choice converts stresses, viscosities, consistencies and
// loop areas, and leaves shear rates, times and shares alone.
TEST(Units, InUnitsConvertsByTheSiUnit) {
    const UnitChoice cgs{ViscosityUnit::Centipoise, StressUnit::DynePerSquareCentimetre};
    const UnitChoice field{ViscosityUnit::MilliPascalSecond, StressUnit::PoundPer100SquareFeet};
    const ShownRow rows[] = {
        {12.0, "Pa", {}, 12.0, "Pa"},
        {12.0, "Pa", cgs, 120.0, "dyn/cm²"},
        {0.47880259, "Pa", field, 1.0, "lb/100 ft²"},
        {0.5, "Pa·s", cgs, 500.0, "cP"},
        {0.5, "Pa·s", field, 500.0, "mPa·s"},
        {3.0, "Pa·sⁿ", cgs, 30.0, "(dyn/cm²)·sⁿ"},
        {3.0, "Pa·sⁿ", {}, 3.0, "Pa·sⁿ"},
        {40.0, "Pa/s", cgs, 400.0, "(dyn/cm²)/s"},
        {100.0, "1/s", cgs, 100.0, "1/s"},
        {0.2, "s", field, 0.2, "s"},
        {15.0, "%", cgs, 15.0, "%"},
        {0.55, "", cgs, 0.55, ""},
    };
    for (const ShownRow& row : rows) {
        SCOPED_TRACE(std::string(row.siUnit) + " in " + UnitKey(row.units.stress) + ", " +
                     UnitKey(row.units.viscosity));
        const ShownValue shown = InUnits(row.si, row.siUnit, row.units);
        EXPECT_DOUBLE_EQ(shown.value, row.value);
        EXPECT_EQ(shown.unit, row.unit);
        EXPECT_EQ(UnitIn(row.siUnit, row.units), row.unit);
    }
    EXPECT_TRUE(UnitChoice{}.IsSi());
    EXPECT_FALSE(cgs.IsSi());
}

// Guards the one table a method's result units are read from: each spelling a hand-written
// method may use gives its factor, a unit of another quantity is refused, and the unit a
// method's units give a quantity is one the table reads back.
TEST(Units, MethodSpellingsAndFactors) {
    const struct {
        Quantity quantity;
        const char* unit;
        std::optional<double> perSi; // how many of unit make one SI unit
    } rows[] = {
        {Quantity::Viscosity, "Pa·s", 1.0},
        {Quantity::Viscosity, "mPa s", 1000.0},
        {Quantity::Viscosity, "cP", 1000.0},
        {Quantity::Viscosity, "Pa", std::nullopt},
        {Quantity::Stress, "dyn/cm2", 10.0},
        {Quantity::Stress, "lb/100ft²", 1.0 / 0.47880259},
        {Quantity::Stress, "lb/100 ft2", 1.0 / 0.47880259},
        {Quantity::Stress, "psi", std::nullopt},
        {Quantity::Consistency, "mPa.s^n", 1000.0},
        {Quantity::Consistency, "dyn·sⁿ/cm²", 10.0},
        {Quantity::Consistency, "(dyn/cm²)·sⁿ", 10.0},
        {Quantity::Consistency, "lb·sⁿ/100 ft²", 1.0 / 0.47880259},
        {Quantity::Percent, "%", 1.0},
        {Quantity::Percent, "", std::nullopt},
        {Quantity::Dimensionless, "", 1.0},
        {Quantity::TempDifference, "K", 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.unit);
        const std::optional<double> factor = UnitFactor(row.quantity, row.unit);
        ASSERT_EQ(factor.has_value(), row.perSi.has_value());
        if (factor) {
            EXPECT_DOUBLE_EQ(*factor, *row.perSi);
        }
    }
    EXPECT_EQ(UnitChoices(Quantity::Viscosity), "\"Pa·s\", \"mPa·s\" or \"cP\"");
    EXPECT_STREQ(SiUnitOf(Quantity::Consistency), "Pa·sⁿ");
    for (StressUnit stress : kStressUnits) {
        for (ViscosityUnit viscosity : kViscosityUnits) {
            const UnitChoice choice{viscosity, stress};
            for (Quantity q : {Quantity::Viscosity, Quantity::Stress, Quantity::Consistency}) {
                const std::string unit = UnitOf(q, choice);
                SCOPED_TRACE(unit);
                const double si =
                    q == Quantity::Viscosity ? PascalSecondsPer(viscosity) : PascalsPer(stress);
                ASSERT_TRUE(UnitFactor(q, unit));
                EXPECT_DOUBLE_EQ(*UnitFactor(q, unit), 1.0 / si);
            }
        }
    }
}

} // namespace
