// The 8 collections. Seven are the device-variable collections that `transmitter_variables`
// holds; they differ only in their label and in the variable of "DIGITAL_VALUE". `DTMData`
// groups the tag and polling address. The rows' order is the creation and dispatch order.
#pragma once

#include "catalogue/commands/Rows.h"

namespace kvx::cmds {

// clang-format off
inline constexpr std::string_view kDigitalUnitsDescription =
    "Unit"
    "|fr|Unité phys"
    "|de|Phys.Einheit"
    "|kt|tanni";
// Each text holds one segment per language: an untagged first segment, then segments that each
// begin with a two-letter tag between bars. CollectionProcedure passes the whole string to
// SetDescription or SetHelp and does not split it.
inline constexpr std::string_view kDigitalUnitsHelp =
    "Field Device Variable Unit- Engineering unit to be displayed with the Digital Value representation, Minimum "
    "Span, Upper Range Value, Lower Range Value, Lower Sensor Limit, and Upper Sensor Limit."
    "|fr|Unité de variable d'instrument- Unité physique à afficher avec la représentation numérique, l'étendue "
    "de mesure réglée minimum, la valeur haute d'échelle, la valeur basse d'échelle, le maxi de gamme et le mini "
    "de gamme."
    "|de|Einheit Variable Feldgerät- Physikal.Einheit angezeigt mit dem digitalen Wert für min.Meßspanne, "
    "Meßende, Meßanfang, untere Meßbereichsgrenze und obere Meßbereichsgrenze."
    "|kt|fwi-rudodebaisu bariaburu tanni - tanniha dezitaruti, saisyousupann, .b.Upper .e.rennziti, .b.Lower "
    ".e.rennziti, .b.Lower .e.sennsa-rimiltuto, .b.Upper .e.sennsa-rimiltutono hyouzini siyousaremasu.";
// DIGITAL_VALUE gets an empty description and carries only this help text.
inline constexpr std::string_view kDigitalValueHelp =
    "Field Device Variable Value- Digital value that changes magnitude with respect to time with no user "
    "intervention."
    "|fr|Valeur de variable d'instrument- Valeur numérique qui varie dans le temps sans l'intervention de "
    "l'utilisateur."
    "|de|Wert Variable Feldgerät- digitaler Wert, der sich ohne Zutun des Anwenders zeitweise verändert."
    "|kt|fwi-rudodebaisu bariaburu - dezitarutiha zikannni ookikukannkeisi yu-za-no kannsyouniha "
    "eikyousaremasenn.";
// The texts here are shared by all seven device-variable collections, so editing one changes that
// member in every one of them.
inline constexpr std::string_view kAnalogValueDescription =
    "AO"
    "|fr|AO"
    "|de|Analogausgang"
    "|kt|.b.AO.e.";
inline constexpr std::string_view kAnalogValueHelp =
    "Analog Output Value- Value that tracks the Digital Value representation, under normal operating modes."
    "|fr|Valeur de sortie analogique- Valeur qui suit la représentation numérique dans les modes de "
    "fonctionnement normaux."
    "|de|Wert Analogausgang- Wert der direkt der digitalen Variable folgt, unter normalen Betriebsbedingungen."
    "|kt|.b.AO (.e.anarogusyuturyokuti) - no-maru opere-thinngu mo-dodeno dezitarutide hyouzisimasu.";
inline constexpr std::string_view kPercentRangeDescription =
    "% rnge"
    "|fr|% éch"
    "|de|% Meßspanne"
    "|kt|% rennzi";
// The help of PERCENT_RANGE, the last of the four members.
inline constexpr std::string_view kPercentRangeHelp =
    "Percent of Range- Variable that tracks the Digital Value representation with respect to the range defined "
    "by the Lower Range Value and Upper Range Value, for normal operating modes. The units of this variable are "
    "always in percent."
    "|fr|Pourcentage d'échelle- Variable qui, dans les modes de fonctionnement normaux, suit la représentation "
    "numérique sur l'étendue de mesure définie par les valeurs haute et basse de l'échelle. Cette variable est "
    "toujours exprimée en pourcentage."
    "|de|Prozent Meßspanne- Variable, die den dig. Wert darstellt mit Bezug zur Meßspanne, die durch Meßanfang "
    "und Meßende bestimmt ist. Für normale Betriebsbedinungen. Die Einheit ist immer Prozent."
    "|kt|%rennzi - no-maru opere-thinngu mo-dodeno .b.Lower/Upper .e.rennzitiniyoru dezitaruti hyouzidesu. "
    "tanniha tuneni pa-senntodesu.";

// The members of a device-variable collection, in list order.
consteval std::array<CollectionMember, 4> DeviceVariableMembers(std::string_view digitalValue) {
    // Because this is consteval, each member list below is fixed at compile time as four elements.
    // Only DIGITAL_VALUE's variable differs from list to list, and the other three members refer
    // to the same variables everywhere. CollectionProcedure adds the members in this order and
    // references each one as a variable. Command 2 looks up ANALOG_VALUE and PERCENT_RANGE by name
    // in element 1 of dynamic_variables and requires a variable, so renaming either member makes
    // that lookup report an error.
    return {{
        {"DIGITAL_UNITS", "dummy_unit", kDigitalUnitsDescription, kDigitalUnitsHelp},
        {"DIGITAL_VALUE", digitalValue, "", kDigitalValueHelp},
        {"ANALOG_VALUE", "CURROUTPNOMINALCURR", kAnalogValueDescription, kAnalogValueHelp},
        {"PERCENT_RANGE", "flow_percent_range", kPercentRangeDescription, kPercentRangeHelp},
    }};
}

// Each collection row below has one member list. For example, kMassFlowMembers[1] refers to
// MEASVARMASSFLOW, while kMassFlowMembers[2] still refers to CURROUTPNOMINALCURR.
inline constexpr auto kOffMembers = DeviceVariableMembers("OFFVALUE");
inline constexpr auto kMassFlowMembers = DeviceVariableMembers("MEASVARMASSFLOW");
inline constexpr auto kVolumeFlowMembers = DeviceVariableMembers("MEASVARVOLFLOW");
inline constexpr auto kDensityMembers = DeviceVariableMembers("MEASVARDENSITY");
inline constexpr auto kTemperatureMembers = DeviceVariableMembers("MEASVARTEMPERATURE");
inline constexpr auto kTestpointMembers = DeviceVariableMembers("MEASVARDISPTESTPOINT");
inline constexpr auto kTotsumMembers = DeviceVariableMembers("TOTSUM");

// DTMData's members get empty description and help strings. They refer to the tag and
// polling_address variables that commands 11 and 6 also send.
inline constexpr CollectionMember kDtmDataMembers[] = {
    {"TAG", "tag", "", ""},
    {"ADDRESSNr", "polling_address", "", ""},
};

// A row's position is the index that CollectionProcedure receives, and kCollectionNames comes from
// the first column. SetLabel is called only when the label's data pointer is non-null, and DTMData
// passes kNoText in that column. Three labels begin with an |en| tag instead of an untagged
// segment.
inline constexpr CollectionRow kCollections[] = {
    {"off_collection", "|en|OFF_Collection", kOffMembers},
    {"massflow_collection",
     "Mass flo"
     "|fr|Débit masse"
     "|de|Massefluß"
     "|kt|situryou ryuuryou",
     kMassFlowMembers},
    {"volumeflow_collection",
     "Vol flo"
     "|fr|Débit volumique"
     "|de|Volumenfluß"
     "|kt|taiseki ryuuryou",
     kVolumeFlowMembers},
    {"density_collection",
     "Dens"
     "|fr|Masse volumique"
     "|de|Dichte"
     "|kt|mitudo",
     kDensityMembers},
    {"temperature_collection",
     "Temp"
     "|fr|Temp"
     "|de|Temperatur"
     "|kt|onndo",
     kTemperatureMembers},
    {"testpoint_collection", "|en|TESTPOINT_Collection", kTestpointMembers},
    {"totsum_collection", "|en|Totsum_collection", kTotsumMembers},
    {"DTMData", kNoText, kDtmDataMembers},
};
// clang-format on

}  // namespace kvx::cmds
