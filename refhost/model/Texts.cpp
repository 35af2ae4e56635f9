// Picking one language out of a multi-language text.
#include "refhost/model/Texts.h"

#include <iterator>

namespace kvx::ref {

namespace {

// Whether a tag "|xx|" starts at `pos`.
bool TagAt(std::string_view text, size_t pos) {
    return pos + 4 <= text.size() && text[pos] == '|' && text[pos + 3] == '|' && text[pos + 1] >= 'a' &&
           text[pos + 1] <= 'z' && text[pos + 2] >= 'a' && text[pos + 2] <= 'z';
}

// The next tag at or after `from`, or npos.
size_t NextTag(std::string_view text, size_t from) {
    for (size_t pos = text.find('|', from); pos != std::string_view::npos; pos = text.find('|', pos + 1))
        if (TagAt(text, pos)) return pos;
    return std::string_view::npos;
}

}  // namespace

std::string_view PickLanguage(std::string_view text, std::string_view language) {
    std::string_view wanted, english, first;
    size_t tag = NextTag(text, 0);
    std::string_view untagged = text.substr(0, tag);
    while (tag != std::string_view::npos) {
        size_t start = tag + 4;
        size_t next = NextTag(text, start);
        std::string_view name = text.substr(tag + 1, 2);
        std::string_view variant = text.substr(start, next == std::string_view::npos ? next : next - start);
        if (!variant.empty()) {
            if (name == language && wanted.empty()) wanted = variant;
            if (name == "en" && english.empty()) english = variant;
            if (first.empty()) first = variant;
        }
        tag = next;
    }
    if (!wanted.empty()) return wanted;
    if (!english.empty()) return english;
    if (!untagged.empty()) return untagged;
    return first;
}

namespace {

struct HostTextRow {
    HostText text;
    std::string_view en, de, fr, it;
};

// One row per text; the rows follow the enumeration's order.
// clang-format off
constexpr HostTextRow kHostTexts[] = {
    {HostText::ReadWrite,           "read/write", "lesen/schreiben", "lecture/écriture", "lettura/scrittura"},
    {HostText::ReadOnly,            "read-only", "nur lesen", "lecture seule", "sola lettura"},
    {HostText::WriteOnly,           "write-only", "nur schreiben", "écriture seule", "sola scrittura"},
    {HostText::NoAccess,            "no access", "kein Zugriff", "aucun accès", "nessun accesso"},
    {HostText::NotValid,            "(not valid in this configuration)", "(in dieser Konfiguration nicht gültig)",
                                    "(non valide dans cette configuration)", "(non valido in questa configurazione)"},
    {HostText::NotAvailable,        "(not available in this configuration)", "(in dieser Konfiguration nicht verfügbar)",
                                    "(non disponible dans cette configuration)", "(non disponibile in questa configurazione)"},
    {HostText::NoEntries,           "(no entries)", "(keine Einträge)", "(aucune entrée)", "(nessuna voce)"},
    {HostText::ContinueOrAbort,     "[Enter] continue, a abort", "[Enter] weiter, a abbrechen",
                                    "[Entrée] continuer, a interrompre", "[Invio] continua, a interrompi"},
    {HostText::NewValueKeepOrAbort, "new value, [Enter] keep it, a abort", "neuer Wert, [Enter] beibehalten, a abbrechen",
                                    "nouvelle valeur, [Entrée] la garder, a interrompre",
                                    "nuovo valore, [Invio] mantienilo, a interrompi"},
};
// clang-format on

consteval bool RowsInOrder() {
    for (size_t i = 0; i < std::size(kHostTexts); ++i)
        if (static_cast<size_t>(kHostTexts[i].text) != i) return false;
    return true;
}
static_assert(RowsInOrder(), "one row per host text, in the enumeration's order");

}  // namespace

std::string_view Say(HostText text, std::string_view language) {
    const HostTextRow& row = kHostTexts[static_cast<size_t>(text)];
    if (language == "de") return row.de;
    if (language == "fr") return row.fr;
    if (language == "it") return row.it;
    return row.en;
}

}  // namespace kvx::ref
