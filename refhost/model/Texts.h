// Multi-language texts as the device stores them: "|en|MASS FLOW|de|MASSEFLUSS|fr|...", or an
// untagged default followed by tagged variants ("Mass flo|fr|Débit masse|de|Massefluß").
#pragma once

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
};
std::string_view Say(HostText text, std::string_view language);

}  // namespace kvx::ref
