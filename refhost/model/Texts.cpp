// Picking one language out of a multi-language text; the table of the host's own texts, one row a
// text with its English, German, French and Italian.
#include "refhost/model/Texts.h"

#include <iterator>

namespace kvx::ref {

namespace {

// Whether a tag "|xx|" starts at `pos`.
bool TagAt(std::string_view text, size_t pos) {
    // Four characters must remain, with bars at pos and pos+3 around two lowercase ASCII letters.
    // So "|de|" is a tag, while "|DE|", "|d|" and "|d1|" are not.
    return pos + 4 <= text.size() && text[pos] == '|' && text[pos + 3] == '|' && text[pos + 1] >= 'a' &&
           text[pos + 1] <= 'z' && text[pos + 2] >= 'a' && text[pos + 2] <= 'z';
}

// The next tag at or after `from`, or npos.
size_t NextTag(std::string_view text, size_t from) {
    // Each bar is tried in turn, stepping one past it rather than past a failed candidate. In
    // "a|b|en|x", the bar at 1 fails because text[4] is 'e', and the bar at 3 then starts the tag
    // "|en|".
    for (size_t pos = text.find('|', from); pos != std::string_view::npos; pos = text.find('|', pos + 1))
        if (TagAt(text, pos)) return pos;
    // No bar from `from` to the end starts a tag.
    return std::string_view::npos;
}

}  // namespace

// Returns a view into text, so text must outlive the result. The priority is: the first non-empty
// variant tagged with language, then the first non-empty "en" variant, then the text before the
// first tag, then the first non-empty variant of any tag.
std::string_view PickLanguage(std::string_view text, std::string_view language) {
    std::string_view wanted, english, first;
    // The first tag in the text, or npos when there is none.
    size_t tag = NextTag(text, 0);
    // With no tag, substr(0, npos) takes the whole text, so an untagged text is returned unchanged
    // for every language.
    std::string_view untagged = text.substr(0, tag);
    while (tag != std::string_view::npos) {
        // The variant starts just after the four-character tag.
        size_t start = tag + 4;
        // The search starts after this tag, so its closing bar cannot be taken for the next tag's
        // opening bar. For example, in "|de||fr|x" the next tag is found at 4, not at 3.
        size_t next = NextTag(text, start);
        std::string_view name = text.substr(tag + 1, 2);
        // The variant runs up to the next tag. For the last tag, substr with npos takes the rest
        // of the text.
        std::string_view variant = text.substr(start, next == std::string_view::npos ? next : next - start);
        // Empty variants count for nothing. In "|de||fr|Débit" asked for de, the de variant is
        // empty, there is no en and no untagged part, so "Débit" is returned through first.
        if (!variant.empty()) {
            // The empty() checks keep the first of repeated tags. language is compared exactly as
            // given; since tag names are lowercase, "DE" never matches and falls back.
            if (name == language && wanted.empty()) wanted = variant;
            if (name == "en" && english.empty()) english = variant;
            // first is the last resort, used only when neither the language, nor en, nor untagged
            // text gives anything.
            if (first.empty()) first = variant;
        }
        tag = next;
    }
    // For example, "|en|Flow|de|Durchfluss" gives "Durchfluss" for de and "Flow" for fr.
    if (!wanted.empty()) return wanted;
    if (!english.empty()) return english;
    // A text such as "Flow|de|Durchfluss" asked for fr has no en variant, so its untagged start
    // "Flow" is used.
    if (!untagged.empty()) return untagged;
    // Empty when no variant has text and nothing precedes the first tag, for example for an empty
    // text or for "|de|" alone.
    return first;
}

namespace {

// One table row: the enumerator it belongs to and its text in each language. The views point at
// string literals, so they stay valid for the whole program.
struct HostTextRow {
    // Checked against the row's position by RowsInOrder.
    HostText text;
    // Some texts hold {} placeholders, which the Say overloads that take values fill in.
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
    {HostText::NoValueChanged,      "No value changed.", "Kein Wert geändert.", "Aucune valeur modifiée.",
                                    "Nessun valore modificato."},
    {HostText::ChangedValues,       "Changed values:", "Geänderte Werte:", "Valeurs modifiées :", "Valori modificati:"},
    {HostText::WrittenToDevice,     "Written to the device: {}", "Zum Gerät geschrieben: {}", "Écrit dans l'appareil : {}",
                                    "Scritto nel dispositivo: {}"},
    {HostText::DeviceRefused,       "The device refused {}", "Das Gerät lehnte ab: {}", "L'appareil a refusé {}",
                                    "Il dispositivo ha rifiutato {}"},
    {HostText::PreEditMethods,      "Pre-edit methods: {}", "Methoden vor der Änderung: {}",
                                    "Méthodes avant la modification : {}", "Metodi prima della modifica: {}"},
    {HostText::PostEditMethods,     "Post-edit methods: {}", "Methoden nach der Änderung: {}",
                                    "Méthodes après la modification : {}", "Metodi dopo la modifica: {}"},
    {HostText::NoMethods,           "(none)", "(keine)", "(aucune)", "(nessuno)"},
    {HostText::EditOf,              "Edit {}", "Änderung {}", "Modification {}", "Modifica {}"},
    {HostText::Note,                "Note: {}", "Hinweis: {}", "Remarque : {}", "Nota: {}"},
    {HostText::PackedAsciiUpper,    "packed ASCII has no lower case: the device stores \"{}\"",
                                    "Packed ASCII kennt keine Kleinbuchstaben: das Gerät speichert \"{}\"",
                                    "le Packed ASCII n'a pas de minuscules : l'appareil enregistre \"{}\"",
                                    "il Packed ASCII non ha minuscole: il dispositivo memorizza \"{}\""},
    {HostText::PostEditAborted,     "A post-edit method was aborted.", "Eine Methode nach der Änderung wurde abgebrochen.",
                                    "Une méthode après la modification a été interrompue.",
                                    "Un metodo dopo la modifica è stato interrotto."},
    {HostText::EditAborted,         "Aborted: {} keeps its value.", "Abgebrochen: {} behält seinen Wert.",
                                    "Interrompu : {} garde sa valeur.", "Interrotto: {} mantiene il suo valore."},
    {HostText::MethodEnded,         "Method {} ended.", "Methode {} beendet.", "Méthode {} terminée.",
                                    "Metodo {} terminato."},
    {HostText::MethodAborted,       "Method {} aborted.", "Methode {} abgebrochen.", "Méthode {} interrompue.",
                                    "Metodo {} interrotto."},
    {HostText::ConfigurationSaved,  "Configuration saved to {}", "Konfiguration gespeichert in {}",
                                    "Configuration enregistrée dans {}", "Configurazione salvata in {}"},
    {HostText::LoopCurrentUnknown,  "The device did not answer command 48: whether its loop current is still fixed is not known.",
                                    "Das Gerät hat Kommando 48 nicht beantwortet: ob sein Schleifenstrom noch fest eingestellt ist, ist nicht bekannt.",
                                    "L'appareil n'a pas répondu à la commande 48 : on ne sait pas si son courant de boucle est toujours fixe.",
                                    "Il dispositivo non ha risposto al comando 48: non è noto se la sua corrente di loop sia ancora fissa."},
    {HostText::LoopCurrentFixed,    "The loop current is still fixed (device status 0x08): the current output does not follow the "
                                    "process; set the trim or simulation of the output back to OFF to return it to automatic control.",
                                    "Der Schleifenstrom ist noch fest eingestellt (Gerätestatus 0x08): der Stromausgang folgt nicht "
                                    "dem Prozess; Abgleich oder Simulation des Ausgangs wieder auf AUS stellen, um ihn der "
                                    "automatischen Regelung zurückzugeben.",
                                    "Le courant de boucle est toujours fixe (état de l'appareil 0x08) : la sortie courant ne suit "
                                    "pas le procédé ; remettre l'ajustement ou la simulation de la sortie sur OFF pour la rendre à "
                                    "la régulation automatique.",
                                    "La corrente di loop è ancora fissa (stato del dispositivo 0x08): l'uscita in corrente non segue "
                                    "il processo; riportare la regolazione o la simulazione dell'uscita su OFF per restituirla al "
                                    "controllo automatico."},
    {HostText::OneOf,               "one of: {}", "eines von: {}", "l'un de : {}", "uno di: {}"},
    {HostText::TextUpTo,            "text of up to {} characters", "Text mit höchstens {} Zeichen",
                                    "texte d'au plus {} caractères", "testo di al massimo {} caratteri"},
    {HostText::UpToCharacters,      "up to {} characters", "höchstens {} Zeichen", "au plus {} caractères",
                                    "al massimo {} caratteri"},
    {HostText::DeviceAddress,       ", device ", ", Gerät ", ", appareil ", ", dispositivo "},
    {HostText::IdentityHeader,      "Device at {} ({} identity, {} bytes)", "Gerät an {} (Identität {}, {} Bytes)",
                                    "Appareil à {} (identité {}, {} octets)", "Dispositivo a {} (identità {}, {} byte)"},
    {HostText::ReportWritten,       "Report of {} written to {}", "Bericht über {} geschrieben in {}",
                                    "Rapport de {} écrit dans {}", "Rapporto di {} scritto in {}"},
    {HostText::WatchHeader,         "{}, every {} s; Ctrl-C ends", "{}, alle {} s; Strg-C beendet",
                                    "{}, toutes les {} s ; Ctrl-C termine", "{}, ogni {} s; Ctrl-C termina"},
    {HostText::WatchReading,        "at {} UTC, reading {}", "um {} UTC, Lesung {}", "à {} UTC, lecture {}",
                                    "alle {} UTC, lettura {}"},
    {HostText::DescriptionFits,     "This description fits the device.", "Diese Beschreibung passt zum Gerät.",
                                    "Cette description convient à l'appareil.", "Questa descrizione è adatta al dispositivo."},
    {HostText::DescriptionMisfits,  "This description does not fit the device.", "Diese Beschreibung passt nicht zum Gerät.",
                                    "Cette description ne convient pas à l'appareil.",
                                    "Questa descrizione non è adatta al dispositivo."},
    {HostText::NoItemNamed,         "no item named '{}'", "kein Element namens '{}'", "aucun élément nommé '{}'",
                                    "nessun elemento di nome '{}'"},
    {HostText::NoVariableNamed,     "no variable named '{}'", "keine Variable namens '{}'", "aucune variable nommée '{}'",
                                    "nessuna variabile di nome '{}'"},
    {HostText::NoMenuNamed,         "no menu named '{}'", "kein Menü namens '{}'", "aucun menu nommé '{}'",
                                    "nessun menu di nome '{}'"},
    {HostText::NoMethodNamed,       "no method named '{}'", "keine Methode namens '{}'", "aucune méthode nommée '{}'",
                                    "nessun metodo di nome '{}'"},
    {HostText::DidYouMean,          "; did you mean {}?", "; meinten Sie {}?", " ; vouliez-vous dire {} ?", "; forse {}?"},
    {HostText::OrWord,              " or ", " oder ", " ou ", " o "},
    {HostText::LabelOfVariables,    "'{}' is the label of {} variables; give the name of one:",
                                    "'{}' ist die Bezeichnung von {} Variablen; bitte einen Namen angeben:",
                                    "'{}' est le libellé de {} variables ; donnez le nom de l'une d'elles :",
                                    "'{}' è l'etichetta di {} variabili; indicare il nome di uno:"},
    {HostText::LabelOfMenus,        "'{}' is the label of {} menus; give the name of one:",
                                    "'{}' ist die Bezeichnung von {} Menüs; bitte einen Namen angeben:",
                                    "'{}' est le libellé de {} menus ; donnez le nom de l'une d'elles :",
                                    "'{}' è l'etichetta di {} menu; indicare il nome di uno:"},
    {HostText::LabelOfMethods,      "'{}' is the label of {} methods; give the name of one:",
                                    "'{}' ist die Bezeichnung von {} Methoden; bitte einen Namen angeben:",
                                    "'{}' est le libellé de {} méthodes ; donnez le nom de l'une d'elles :",
                                    "'{}' è l'etichetta di {} metodi; indicare il nome di uno:"},
    {HostText::MethodNotAvailable,  "method {} is not available in this configuration",
                                    "die Methode {} ist in dieser Konfiguration nicht verfügbar",
                                    "la méthode {} n'est pas disponible dans cette configuration",
                                    "il metodo {} non è disponibile in questa configurazione"},
    {HostText::OneMethodAtATime,    "one method at a time: {} is still running", "eine Methode nach der anderen: {} läuft noch",
                                    "une méthode à la fois : {} est encore en cours",
                                    "un metodo alla volta: {} è ancora in corso"},
    {HostText::DeviceNotConnected,  "the device is not connected: edits and methods wait until it is connected again",
                                    "das Gerät ist nicht verbunden: Änderungen und Methoden warten, bis es wieder verbunden ist",
                                    "l'appareil n'est pas connecté : modifications et méthodes attendent qu'il soit de "
                                    "nouveau connecté",
                                    "il dispositivo non è collegato: modifiche e metodi attendono che sia di nuovo collegato"},
    {HostText::ServerStopping,      "the server is stopping", "der Server wird beendet", "le serveur s'arrête",
                                    "il server si sta arrestando"},
    {HostText::NoMethodWaiting,     "no method is waiting for an answer", "keine Methode wartet auf eine Antwort",
                                    "aucune méthode n'attend de réponse", "nessun metodo attende una risposta"},
    {HostText::NoMethodRunning,     "no method is running", "keine Methode läuft", "aucune méthode n'est en cours",
                                    "nessun metodo è in corso"},
    {HostText::ValueTakesANumber, "takes a number", "erwartet eine Zahl", "attend un nombre", "richiede un numero"},
    {HostText::ValueTakesAWholeNumber, "takes a whole number", "erwartet eine ganze Zahl", "attend un nombre entier", "richiede un numero intero"},
    {HostText::ValueTakesAText, "takes a text", "erwartet einen Text", "attend un texte", "richiede un testo"},
    {HostText::ValueIsOutsideItsRange, "is outside its range: ", "liegt außerhalb des Bereichs: ", "est hors de sa plage : ", "è fuori dal suo intervallo: "},
    {HostText::ValueGiven, " given", " angegeben", " donné", " dato"},
    {HostText::ValueTakesADate, "takes a date as YYYY-MM-DD", "erwartet ein Datum als YYYY-MM-DD", "attend une date au format YYYY-MM-DD", "richiede una data come YYYY-MM-DD"},
    {HostText::ValueTakesAYear, "takes a year from 1900 to 2155", "erwartet ein Jahr von 1900 bis 2155", "attend une année de 1900 à 2155", "richiede un anno dal 1900 al 2155"},
    {HostText::ValueNoMonth, " (no month ", " (kein Monat ", " (pas de mois ", " (nessun mese "},
    {HostText::ValueNoDay, " (no day ", " (kein Tag ", " (pas de jour ", " (nessun giorno "},
    {HostText::ValueInThatMonth, " in that month)", " in diesem Monat)", " dans ce mois)", " in quel mese)"},
    {HostText::ValueTo, " to ", " bis ", " à ", " a "},
    {HostText::ValueAny, "any", "beliebig", "quelconque", "qualsiasi"},
    {HostText::ValueOr, " or ", " oder ", " ou ", " o "},
    {HostText::ValueUpTo, "up to ", "bis ", "jusqu'à ", "fino a "},
    {HostText::ValueNotValidHere, "is not valid in this configuration", "ist in dieser Konfiguration nicht gültig", "n'est pas valide dans cette configuration", "non è valido in questa configurazione"},
    {HostText::ValueIsReadOnly, "is read-only", "ist schreibgeschützt", "est en lecture seule", "è di sola lettura"},
    {HostText::ValueTakesAnEntry, "takes one of its entries, by text or code: ", "erwartet einen seiner Einträge, als Text oder Code: ", "attend une de ses entrées, par texte ou code : ", "richiede una delle sue voci, per testo o codice: "},
    {HostText::ValueTakesAFiniteNumber, "takes a finite number", "erwartet eine endliche Zahl", "attend un nombre fini", "richiede un numero finito"},
    {HostText::ValueHasNoEntry, "has no entry ", "hat in dieser Konfiguration keinen Eintrag ", "n'a pas d'entrée ", "non ha la voce "},
    {HostText::ValueAllowedEntries, " in this configuration; allowed: ", "; erlaubt: ", " dans cette configuration ; autorisées : ", " in questa configurazione; ammesse: "},
    {HostText::ValueIsLongerThanIts, "is longer than its ", "ist länger als seine ", "dépasse ses ", "supera i suoi "},
    {HostText::ValueCharacters, " characters (", " Zeichen (", " caractères (", " caratteri ("},
    {HostText::StatusMalfunction,           "Device malfunction", "Gerätestörung", "Défaillance de l'appareil",
                                            "Malfunzionamento del dispositivo"},
    {HostText::StatusConfigurationChanged,  "Configuration changed", "Konfiguration geändert", "Configuration modifiée",
                                            "Configurazione modificata"},
    {HostText::StatusColdStart,             "Cold start", "Kaltstart", "Démarrage à froid", "Avvio a freddo"},
    {HostText::StatusMoreStatus,            "More status available", "Weitere Statusinformationen verfügbar",
                                            "Autres informations d'état disponibles", "Ulteriori informazioni di stato disponibili"},
    {HostText::StatusLoopCurrentFixed,      "Loop current fixed", "Schleifenstrom fest eingestellt", "Courant de boucle fixe",
                                            "Corrente di loop fissa"},
    {HostText::StatusLoopCurrentSaturated,  "Loop current saturated", "Schleifenstrom in Sättigung", "Courant de boucle saturé",
                                            "Corrente di loop saturata"},
    {HostText::StatusNonPrimaryOutOfLimits, "Non-primary variable out of limits", "Nebenvariable außerhalb der Grenzen",
                                            "Variable non primaire hors limites", "Variabile non primaria fuori dai limiti"},
    {HostText::StatusPrimaryOutOfLimits,    "Primary variable out of limits", "Hauptvariable außerhalb der Grenzen",
                                            "Variable primaire hors limites", "Variabile primaria fuori dai limiti"},
    {HostText::ExtendedMaintenanceRequired, "Maintenance required", "Wartungsbedarf", "Maintenance requise",
                                            "Manutenzione richiesta"},
    {HostText::ExtendedDeviceVariableAlert, "Device variable alert", "Alarm einer Gerätevariablen",
                                            "Alerte de variable de l'appareil", "Allarme di variabile del dispositivo"},
    {HostText::ExtendedCriticalPowerFailure, "Critical power failure", "Kritischer Spannungsausfall",
                                            "Défaillance critique de l'alimentation", "Guasto critico dell'alimentazione"},
    {HostText::ExtendedFailure,             "Failure", "Ausfall", "Défaillance", "Guasto"},
    {HostText::ExtendedOutOfSpecification,  "Out of specification", "Außerhalb der Spezifikation", "Hors spécification",
                                            "Fuori specifica"},
    {HostText::ExtendedFunctionCheck,       "Function check", "Funktionskontrolle", "Contrôle de fonctionnement",
                                            "Controllo funzionale"},
    {HostText::HealthGood,                  "Good", "Gut", "Bon", "Buono"},
    {HostText::HealthFailure,               "Failure", "Ausfall", "Défaillance", "Guasto"},
    {HostText::HealthFunctionCheck,         "Function check", "Funktionskontrolle", "Contrôle de fonctionnement",
                                            "Controllo funzionale"},
    {HostText::HealthOutOfSpecification,    "Out of specification", "Außerhalb der Spezifikation", "Hors spécification",
                                            "Fuori specifica"},
    {HostText::HealthMaintenanceRequired,   "Maintenance required", "Wartungsbedarf", "Maintenance requise",
                                            "Manutenzione richiesta"},
    {HostText::HealthOverall,               "Health: {}", "Zustand: {}", "État : {}", "Stato: {}"},
    {HostText::HealthNoCondition,           "No condition is active.", "Keine Meldung aktiv.",
                                            "Aucune condition active.", "Nessuna condizione attiva."},
    {HostText::DeviceStatusLine,            "Device status: {}", "Gerätestatus: {}", "État de l'appareil : {}",
                                            "Stato del dispositivo: {}"},
};
// clang-format on

consteval bool RowsInOrder() {
    // Runs only at compile time. Row i must carry the enumerator whose value is i, because Say
    // indexes the table by that value.
    for (size_t i = 0; i < std::size(kHostTexts); ++i)
        if (static_cast<size_t>(kHostTexts[i].text) != i) return false;
    return true;
}
// A row out of place, or one left out in the middle, shifts the indices and stops the build here
// instead of making Say return another text.
static_assert(RowsInOrder(), "one row per host text, in the enumeration's order");

}  // namespace

std::string_view Say(HostText text, std::string_view language) {
    // Indexed directly by the enumerator's value, which the static_assert above ties to the row's
    // position.
    const HostTextRow& row = kHostTexts[static_cast<size_t>(text)];
    // Only the exact codes de, fr and it pick another column. en, an empty code, "de-CH" and any
    // other code get English.
    if (language == "de") return row.de;
    if (language == "fr") return row.fr;
    if (language == "it") return row.it;
    return row.en;
}

// Fills the text's first {} with value.
std::string Say(HostText text, std::string_view language, std::string_view value) {
    return Say(text, language, {value});
}

// Replaces each {} from left to right with the next value. Surplus values are dropped, and
// placeholders left without a value stay as written.
std::string Say(HostText text, std::string_view language, std::initializer_list<std::string_view> values) {
    std::string said(Say(text, language));
    size_t from = 0;
    for (std::string_view value : values) {
        // The search starts after the previous inserted value, so braces inside a value are never
        // replaced. A first value of "{}" for IdentityHeader leaves the text's second {}, not the
        // inserted one, for the next value.
        const size_t at = said.find("{}", from);
        if (at == std::string::npos) break;
        said.replace(at, 2, value);
        // For example, IdentityHeader with COM3, long and 12: the first {} sits at 10, from
        // becomes 14, and the text ends as "Device at COM3 (long identity, 12 bytes)".
        from = at + value.size();
    }
    // said owns its characters, unlike the view returned by the two-argument Say.
    return said;
}

// True only for the three languages that Say has a column for besides English. Any other code,
// which Say answers in English, gives false.
bool DecimalComma(std::string_view language) { return language == "de" || language == "fr" || language == "it"; }

}  // namespace kvx::ref
