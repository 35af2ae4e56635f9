// Texts in several languages: one variant picked out of a text as the device stores them
// ("|en|MASS FLOW|de|MASSEFLUSS|fr|...", or an untagged default followed by tagged variants
// "Mass flo|fr|Débit masse|de|Massefluß"), and the host's own texts, from one table, in its languages.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kvx::ref {

// The variant for `language` (a two-letter tag such as "de"); when the text has none, the
// English variant; then the untagged default; then the first variant that is not empty. An
// empty variant counts as missing.
std::string_view PickLanguage(std::string_view text, std::string_view language);

// The host's own texts (not the description's), in the languages the host speaks: English,
// German, French and Italian; any other language gets English.
enum class HostText {
    ReadWrite,
    ReadOnly,
    WriteOnly,
    NoAccess,
    NotValid,
    NotAvailable,
    NoEntries,
    ContinueOrAbort,
    NewValueKeepOrAbort,
    NoValueChanged,
    ChangedValues,
    WrittenToDevice,
    DeviceRefused,
    PreEditMethods,
    PostEditMethods,
    NoMethods,
    EditOf,
    Note,
    PackedAsciiUpper,
    PostEditAborted,
    EditAborted,
    MethodEnded,
    MethodAborted,
    ConfigurationSaved,
    LoopCurrentUnknown,
    LoopCurrentFixed,
    OneOf,
    TextUpTo,
    UpToCharacters,
    DeviceAddress,
    IdentityHeader,
    ReportWritten,
    WatchHeader,
    WatchReading,
    DescriptionFits,
    DescriptionMisfits,
    NoItemNamed,
    NoVariableNamed,
    NoMenuNamed,
    NoMethodNamed,
    DidYouMean,
    OrWord,
    LabelOfVariables,
    LabelOfMenus,
    LabelOfMethods,
    MethodNotAvailable,
    OneMethodAtATime,
    DeviceNotConnected,
    ServerStopping,
    NoMethodWaiting,
    NoMethodRunning,
    ValueTakesANumber,
    ValueTakesAWholeNumber,
    ValueTakesAText,
    ValueIsOutsideItsRange,
    ValueGiven,
    ValueTakesADate,
    ValueTakesAYear,
    ValueNoMonth,
    ValueNoDay,
    ValueInThatMonth,
    ValueTo,
    ValueAny,
    ValueOr,
    ValueUpTo,
    ValueNotValidHere,
    ValueIsReadOnly,
    ValueTakesAnEntry,
    ValueTakesAFiniteNumber,
    ValueHasNoEntry,
    ValueAllowedEntries,
    ValueIsLongerThanIts,
    ValueCharacters,
    // The standard device status bits, 0x80 down to 0x01 (for a device without a description of them).
    StatusMalfunction,
    StatusConfigurationChanged,
    StatusColdStart,
    StatusMoreStatus,
    StatusLoopCurrentFixed,
    StatusLoopCurrentSaturated,
    StatusNonPrimaryOutOfLimits,
    StatusPrimaryOutOfLimits,
    // The extended device status bits, 0x01 up to 0x20.
    ExtendedMaintenanceRequired,
    ExtendedDeviceVariableAlert,
    ExtendedCriticalPowerFailure,
    ExtendedFailure,
    ExtendedOutOfSpecification,
    ExtendedFunctionCheck,
    // The NAMUR NE 107 categories.
    HealthGood,
    HealthFailure,
    HealthFunctionCheck,
    HealthOutOfSpecification,
    HealthMaintenanceRequired,
    // `status`: the overall category, and the line when no condition is active.
    HealthOverall,
    HealthNoCondition,
    // The device status byte with its set bits' texts.
    DeviceStatusLine,
};
std::string_view Say(HostText text, std::string_view language);
// The text with `value` where it has "{}" ("Written to the device: {}").
std::string Say(HostText text, std::string_view language, std::string_view value);
// The text with `values` in its "{}" in turn ("{}, every {} s; Ctrl-C ends").
std::string Say(HostText text, std::string_view language, std::initializer_list<std::string_view> values);

// Whether the language writes a decimal comma (German, French, Italian).
bool DecimalComma(std::string_view language);

}  // namespace kvx::ref
