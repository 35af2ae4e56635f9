// The response codes of the commands: the shared table of code, class and text. Each text is
// stored once; codes 6 and 8 have variants, and a command takes the variant of its text group.
#pragma once

#include <initializer_list>
#include <iterator>

#include "catalogue/commands/Rows.h"

namespace kvx::cmds {

// clang-format off
inline constexpr ResponseCodeText kResponseCodeTexts[] = {
    {0, kSuccess, kAllCommands,
     "No specific error" "|fr|Pas d'erreur spécifique" "|de|Kein spez.Fehler" "|kt|tokuteino era-ha arimasenn"},
    {2, kDataEntryError, kAllCommands,
     "Invalid selection" "|fr|Mauvaise sélection" "|de|Ungültige Wahl" "|kt|mukouna senntakudesu"},
    {3, kDataEntryError, kAllCommands,
     "Value was too high" "|fr|Val trop haute" "|de|Wert war zu hoch" "|kt|suutiga takasugimasu"},
    {4, kDataEntryError, kAllCommands,
     "Value was too low" "|fr|Val trop basse" "|de|Wert w.z.niedrig" "|kt|suutiga hikusugimasu"},
    {5, kMiscError, kAllCommands,
     "Too few data bytes received"
     "|fr|Trop peu d'octets reçus"
     "|de|Zu wenig Datenbytes empfang"
     "|kt|tadasiku tuusinnsaremasenndesita"},
    {6, kMiscError, kStandard | kReadPv | kAdditionalStatus,
     "Field device specific error"
     "|fr|Erreur spécifique instrument"
     "|de|Feldgeräte-spez.Fehler"
     "|kt|fwi-rudodebaisu era-"},
    {6, kDataEntryError, kParameterAccess,
     "INVALID VALUE SELECTION"},
    {7, kModeError, kAllCommands,
     "In write protect mode" "|fr|En mode protection d'écriture" "|de|Schreibschutz aktiv" "|kt|kakikomikinnsi mo-do"},
    {8, kWarning, kReadPv,
     "Update fail" "|fr|La mise à jour a échoué" "|de|Fehlerbehebung" "|kt|altupude-toni siltupaisimasita"},
    {8, kWarning, kAdditionalStatus,
     "Update In progress" "|fr|Mise à jour en cours" "|de|Aktualis.in Arbeit" "|kt|altupude-to ziltukoutyuudesu"},
    {16, kModeError, kAllCommands,
     "Access restricted" "|fr|Accès limité" "|de|Zugriff eingeschr" "|kt|siyouseigennsareteimasu"},
};
// clang-format on

// The response codes of one command by number, ascending, each resolved to its row of the shared
// table in the command's text group. A code without a text in that group fails the build.
consteval ResponseCodes Codes(CodeTexts group, std::initializer_list<int32_t> codes) {
    ResponseCodes set;
    int32_t previous = -1;
    for (int32_t code : codes) {
        if (code <= previous) throw "response codes must be listed in ascending order";
        if (set.count == set.rows.size()) throw "too many response codes";
        size_t found = std::size(kResponseCodeTexts);
        for (size_t i = 0; i < std::size(kResponseCodeTexts); ++i) {
            if (kResponseCodeTexts[i].code != code || (kResponseCodeTexts[i].groups & group) == 0) continue;
            if (found != std::size(kResponseCodeTexts)) throw "two texts for one response code";
            found = i;
        }
        if (found == std::size(kResponseCodeTexts)) throw "no text for this response code";
        set.rows[set.count++] = static_cast<uint8_t>(found);
        previous = code;
    }
    return set;
}

}  // namespace kvx::cmds
