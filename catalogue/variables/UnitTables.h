// The unit tables through which floating-point parameters show the unit the device is set to,
// and the unit variables' own entry lists where they are the same texts. Every unit is sent as
// "|en|" and the unit.
#pragma once

#include "catalogue/variables/VariableRow.h"

namespace kvx::vars {

// Mass-flow units: also the entries of SYSUNITMASSFLOW.
inline constexpr Entry kMassFlowUnitEntries[] = {
    EN(0, "g/s"),
    EN(1, "g/m"),
    EN(2, "g/h"),
    EN(3, "g/d"),
    EN(4, "kg/s"),
    EN(5, "kg/m"),
    EN(6, "kg/h"),
    EN(7, "kg/d"),
    EN(8, "t/s"),
    EN(9, "t/m"),
    EN(10, "t/h"),
    EN(11, "t/d"),
    EN(12, "oz/s (US)"),
    EN(13, "oz/m (US)"),
    EN(14, "oz/h (US)"),
    EN(15, "oz/d (US)"),
    EN(16, "lb/s"),
    EN(17, "lb/m"),
    EN(18, "lb/h"),
    EN(19, "lb/d"),
    EN(20, "ton/s"),
    EN(21, "ton/m"),
    EN(22, "ton/h"),
    EN(23, "ton/d"),
};

// Volume-flow units: also the entries of SYSUNITVOLFLOW.
inline constexpr Entry kVolFlowUnitEntries[] = {
    EN(0, "cm³/s"),
    EN(1, "cm³/m"),
    EN(2, "cm³/h"),
    EN(3, "cm³/d"),
    EN(4, "dm³/s"),
    EN(5, "dm³/m"),
    EN(6, "dm³/h"),
    EN(7, "dm³/d"),
    EN(8, "m³/s"),
    EN(9, "m³/m"),
    EN(10, "m³/h"),
    EN(11, "m³/d"),
    EN(12, "ml/s"),
    EN(13, "ml/m"),
    EN(14, "ml/h"),
    EN(15, "ml/d"),
    EN(16, "l/s"),
    EN(17, "l/m"),
    EN(18, "l/h"),
    EN(19, "l/d"),
    EN(20, "hl/s"),
    EN(21, "hl/m"),
    EN(22, "hl/h"),
    EN(23, "hl/d"),
    EN(24, "Ml/s MEGA"),
    EN(25, "Ml/m MEGA"),
    EN(26, "Ml/h MEGA"),
    EN(27, "Ml/d MEGA"),
    EN(28, "cc/s"),
    EN(29, "cc/m"),
    EN(30, "cc/h"),
    EN(31, "cc/d"),
    EN(32, "af/s"),
    EN(33, "af/m"),
    EN(34, "af/h"),
    EN(35, "af/d"),
    EN(36, "ft³/s"),
    EN(37, "ft³/m"),
    EN(38, "ft³/h"),
    EN(39, "ft³/d"),
    EN(40, "ozf/s"),
    EN(41, "ozf/m"),
    EN(42, "ozf/h"),
    EN(43, "ozf/d"),
    EN(44, "US gal/s"),
    EN(45, "US gal/m"),
    EN(46, "US gal/h"),
    EN(47, "US gal/d"),
    EN(48, "US Mgal/s"),
    EN(49, "US Mgal/m"),
    EN(50, "US Mgal/h"),
    EN(51, "US Mgal/d"),
    EN(52, "US bbl/s NORM."),
    EN(53, "US bbl/m NORM."),
    EN(54, "US bbl/h NORM."),
    EN(55, "US bbl/d NORM."),
    EN(56, "US bbl/s BEER"),
    EN(57, "US bbl/m BEER"),
    EN(58, "US bbl/h BEER"),
    EN(59, "US bbl/d BEER"),
    EN(60, "US bbl/s PETR."),
    EN(61, "US bbl/m PETR."),
    EN(62, "US bbl/h PETR."),
    EN(63, "US bbl/d PETR."),
    EN(64, "US bbl/s TANK"),
    EN(65, "US bbl/m TANK"),
    EN(66, "US bbl/h TANK"),
    EN(67, "US bbl/d TANK"),
    EN(68, "imp.gal/s"),
    EN(69, "imp.gal/m"),
    EN(70, "imp.gal/h"),
    EN(71, "imp.gal/d"),
    EN(72, "imp.Mgal/s"),
    EN(73, "imp.Mgal/m"),
    EN(74, "imp.Mgal/h"),
    EN(75, "imp.Mgal/d"),
    EN(76, "imp.bbl/s BEER"),
    EN(77, "imp.bbl/m BEER"),
    EN(78, "imp.bbl/h BEER"),
    EN(79, "imp.bbl/d BEER"),
    EN(80, "imp.bbl/s PETR."),
    EN(81, "imp.bbl/m PETR."),
    EN(82, "imp.bbl/h PETR."),
    EN(83, "imp.bbl/d PETR."),
};

// Entries of SYSUNITMASS and TOTUNITMASS; the totalizer mass units.
inline constexpr Entry kMassUnitEntries[] = {
    EN(0, "g"),
    EN(1, "kg"),
    EN(2, "t"),
    EN(3, "oz (US)"),
    EN(4, "lb"),
    EN(5, "ton"),
};

// Entries of SYSUNITVOL and TOTUNITVOL; the totalizer volume units.
inline constexpr Entry kVolUnitEntries[] = {
    EN(0, "cm³"),
    EN(1, "dm³"),
    EN(2, "m³"),
    EN(3, "ml"),
    EN(4, "l"),
    EN(5, "hl"),
    EN(6, "Ml MEGA"),
    EN(7, "cc"),
    EN(8, "af"),
    EN(9, "ft³"),
    EN(10, "ozf"),
    EN(11, "US gal"),
    EN(12, "US Mgal"),
    EN(13, "US bbl NORM.FL."),
    EN(14, "US bbl BEER"),
    EN(15, "US bbl PETROCH."),
    EN(16, "US bbl TANK"),
    EN(17, "imp.gal"),
    EN(18, "imp.Mgal"),
    EN(19, "imp.bbl BEER"),
    EN(20, "imp.bbl PETROCH."),
};

// Density units (with the degree sign, unlike the entries of SYSUNITDENSITY).
inline constexpr Entry kDensityUnitEntries[] = {
    EN(0, "g/cm³"),
    EN(1, "g/cc"),
    EN(2, "kg/dm³"),
    EN(3, "kg/l"),
    EN(4, "kg/m³"),
    EN(5, "SD4°C"),
    EN(6, "SD15°C"),
    EN(7, "SD20°C"),
    EN(8, "SG4°C"),
    EN(9, "SG15°C"),
    EN(10, "SG20°C"),
    EN(11, "lb/ft³"),
    EN(12, "lb/US gal"),
    EN(13, "lb/US bbl NORM."),
    EN(14, "lb/US bbl BEER"),
    EN(15, "lb/US bbl PETR."),
    EN(16, "lb/US bbl TANK"),
    EN(17, "lb/imp.gal"),
    EN(18, "lb/imp.bbl BEER"),
    EN(19, "lb/imp.bbl PETR."),
};

// Temperature units (short forms of the entries of SYSUNITTEMPERATURE).
inline constexpr Entry kTemperatureUnitEntries[] = {
    EN(0, "°C"),
    EN(1, "K"),
    EN(2, "°F"),
    EN(3, "R"),
};

// Mass-per-pulse units.
inline constexpr Entry kMassPerPulseUnitEntries[] = {
    EN(0, "g/P"),
    EN(1, "kg/P"),
    EN(2, "t/P"),
    EN(3, "oz (US)/P"),
    EN(4, "lb/P"),
    EN(5, "ton/P"),
};

// Volume-per-pulse units.
inline constexpr Entry kVolPerPulseUnitEntries[] = {
    EN(0, "cm³/P"),
    EN(1, "dm³/P"),
    EN(2, "m³/P"),
    EN(3, "ml/P"),
    EN(4, "l/P"),
    EN(5, "hl/P"),
    EN(6, "Ml MEGA/P"),
    EN(7, "cc/P"),
    EN(8, "af/P"),
    EN(9, "ft³/P"),
    EN(10, "ozf/P"),
    EN(11, "US gal/P"),
    EN(12, "US Mgal/P"),
    EN(13, "US bbl NORM.FL./P"),
    EN(14, "US bbl BEER/P"),
    EN(15, "US bbl PETROCH./P"),
    EN(16, "US bbl TANK/P"),
    EN(17, "imp.gal/P"),
    EN(18, "imp.Mgal/P"),
    EN(19, "imp.bbl BEER/P"),
    EN(20, "imp.bbl PETROCH./P"),
};

// Pressure units (the entries of SYSUNITPRESSURE are in capitals).
inline constexpr Entry kPressureUnitEntries[] = {
    EN(0, "bar a"),
    EN(1, "psi a"),
    EN(2, "bar g"),
    EN(3, "psi g"),
};

// Binds each unit-variable name to the entry array that gives the unit text for each of that
// variable's values, so a floating-point parameter can show the text of the unit currently
// selected. The UnitTable objects below are the only place those names meet the arrays above. Some
// tables reuse a variable's own entry list directly, while others supply a separate list whose
// texts differ but whose numbering follows the named variable. In every array the entry values run
// from 0 without gaps and match each entry's position, so a selected value can be paired with its
// text. For example, mass-flow value 6 yields "kg/h".
inline constexpr UnitTable kMassFlowUnits{"SYSUNITMASSFLOW", kMassFlowUnitEntries};
// Volume flow reuses the variable's own entry list, so its 84 texts, 0 to 83, are the variable's
// own texts and cannot drift from them.
inline constexpr UnitTable kVolFlowUnits{"SYSUNITVOLFLOW", kVolFlowUnitEntries};
// The SYSUNITDENSITY list is not reused here because its texts lack the degree sign. The 20
// entries here must keep the same numbering as that variable's values, so value 5 shows "SD4°C".
inline constexpr UnitTable kDensityUnits{"SYSUNITDENSITY", kDensityUnitEntries};
// A separate short-form list is used, so the four entries (°C, K, °F, R) must stay in the same
// order as the SYSUNITTEMPERATURE values they stand for.
inline constexpr UnitTable kTemperatureUnits{"SYSUNITTEMPERATURE", kTemperatureUnitEntries};
// This table is keyed by the system mass unit, but its texts come from the per-pulse list. That
// list repeats kMassUnitEntries index for index with "/P" added, so mass unit 4 (lb) shows "lb/P".
// A unit added to one of these arrays needs a matching entry in the other.
inline constexpr UnitTable kMassPerPulseUnits{"SYSUNITMASS", kMassPerPulseUnitEntries};
// The same pairing applies to volume. The 21 per-pulse entries follow kVolUnitEntries one for one,
// so volume unit 11 (US gal) shows "US gal/P".
inline constexpr UnitTable kVolPerPulseUnits{"SYSUNITVOL", kVolPerPulseUnitEntries};
// Here the texts are mixed case where the variable's own entries are capitals, so the four entries
// must keep that variable's order: absolute bar and psi first, then gauge.
inline constexpr UnitTable kPressureUnits{"SYSUNITPRESSURE", kPressureUnitEntries};
// The totalizer mass table uses the same six-entry list as SYSUNITMASS.
inline constexpr UnitTable kTotMassUnits{"TOTUNITMASS", kMassUnitEntries};
// The totalizer volume table uses the same 21-entry list as SYSUNITVOL, so the totalizer's volume
// unit and the system volume unit share one set of texts.
inline constexpr UnitTable kTotVolUnits{"TOTUNITVOL", kVolUnitEntries};

}  // namespace kvx::vars
