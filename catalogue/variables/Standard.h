// The standard HART variables: code tables, identity, revisions, identification texts, write protection and the
// transmitter-specific status bytes. One row per variable, in creation order; the shared data the rows refer to
// (entries, bits, status-class sets) stands above them. A standard text is its English default followed by the
// "|fr|", "|de|" and "|kt|" variants; each variant is written as one adjacent literal so that the pieces stay visible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "catalogue/variables/Manufacturers.h"
#include "catalogue/variables/SharedRows.h"
#include "catalogue/variables/VariableRow.h"

namespace kvx::vars {

namespace hart {

// Variable class sets of the standard variables, each in the order set (the host sees it).
inline constexpr uint8_t kClass4[] = {4};
// Protocol-only class set with class 7 alone. It is shared by manufacturer_id, device_type,
// request_preambles, universal_revision, transmitter_revision, device_flags, device_id and
// polling_address. None of these rows carries the device or dynamic class.
inline constexpr uint8_t kHartVariable[] = {kHartClass};
// Class 7 then class 10, used by response_code only. Unlike the set below, it has no dynamic class
// in the middle.
inline constexpr uint8_t kHartDiagnostic[] = {kHartClass, kDiagnosticClass};
// Protocol, dynamic and diagnostic classes in that order, shared by comm_status and device_status.
// Reordering the array changes the class order the host sees for both rows.
inline constexpr uint8_t kHartDynamicDiagnostic[] = {kHartClass, kDynamicClass, kDiagnosticClass};
// Class set of all 23 xmtr_specific_status rows. Class 8 is written as a plain number, as in
// kClass8. It is followed by diagnostic and then dynamic, which is the reverse of the last two
// classes of kHartDynamicDiagnostic.
inline constexpr uint8_t kTransmitterStatus[] = {8, kDiagnosticClass, kDynamicClass};
// The percentage of range: a dynamic device value whose classes are set dynamic first.
inline constexpr uint8_t kDynamicFirstDeviceValue[] = {kDynamicClass, kDeviceClass};

// Status classes of bit entries, in the order set: HW hardware, SW software, PR process, EV event, ST state,
// CO correctable.
inline constexpr uint8_t kHW[] = {HARDWARE};
// Software alone, given to transmitter bits in bytes 0, 1 and 3, for example 0x40 of byte 0 and
// 0x08 of byte 3. Elsewhere hardware is used for the neighbouring bits.
inline constexpr uint8_t kSW[] = {SOFTWARE};
// Process alone. Only one bit uses it: 0x04 of byte 19.
inline constexpr uint8_t kPR[] = {PROCESS};
// State alone, with no correctable class. It is used by 0x80 and 0x40 of byte 3, 0x04 and 0x02 of
// byte 4, and 0x08 of byte 22.
inline constexpr uint8_t kST[] = {STATE};
// Hardware with correctable. Every listed comm_status bit gets this set, and no
// transmitter-specific bit does.
inline constexpr uint8_t kHWCO[] = {HARDWARE, CORRECTABLE};
// State then correctable, the set used most often. Every listed bit of bytes 6, 7, 8, 12 and 13
// through 17 carries it, as do most bits of the remaining upper bytes.
inline constexpr uint8_t kSTCO[] = {STATE, CORRECTABLE};
// Event then correctable. It is set on 0x04 and 0x02 of byte 11, 0x20 of byte 20, 0x10 to 0x04 of
// byte 21, and 0x04 and 0x02 of byte 22.
inline constexpr uint8_t kEVCO[] = {EVENT, CORRECTABLE};
// Software then state. Only bits 0x80 and 0x40 of byte 18 use this set.
inline constexpr uint8_t kSWST[] = {SOFTWARE, STATE};
// Process then state, used only by 0x04 of byte 9. That bit has the same text as 0x08 there, which
// uses kSTPRCO instead, so the two are told apart by mask and class, not by text.
inline constexpr uint8_t kPRST[] = {PROCESS, STATE};
// Three classes in the order state, process, correctable. They are used by 0x20, 0x10 and 0x08 of
// byte 9.
inline constexpr uint8_t kSTPRCO[] = {STATE, PROCESS, CORRECTABLE};
// Set on device_status 0x10 and 0x80. No transmitter-specific bit uses it.
inline constexpr uint8_t kMore[] = {MORE};
// Used only by device_status 0x20.
inline constexpr uint8_t kMisc[] = {MISC};
// Used only by device_status 0x40. It is the single set here that adds a second class to MISC.
inline constexpr uint8_t kMiscIgnoreInTemporaryMaster[] = {MISC, IGNORE_IN_TEMPORARY_MASTER};

// Output statuses of the device_status bits: the primary/non-primary variable bits mark the dynamic variables
// bad; the analog output 1 bits mark the output bad (saturated) or manual (fixed).
inline constexpr OutputStatus kDynamicVariableBad[] = {{.kind = 0, .manual = false, .bad = true}};
// Output kind 2, marked bad and not manual, attached to device_status 0x04. Kind 0 on the line
// above serves both 0x01 and 0x02.
inline constexpr OutputStatus kAnalogOutputBad[] = {{.kind = 2, .manual = false, .bad = true}};
// Kind 2 again, but manual and not bad, for device_status 0x08. In the three sets shown, each sets
// exactly one of the two flags.
inline constexpr OutputStatus kAnalogOutputManual[] = {{.kind = 2, .manual = true, .bad = false}};

// "Spcl": code 253 of the write-protect table and of transfer_function, code 6 of the physical signaling codes.
inline constexpr char kSpecialText[] =
    "Spcl"
    "|fr|Spécial"
    "|de|Sonder"
    "|kt|supesyaru";

// Write-protect codes; 250 to 253 are also the reserved codes of the manufacturer table.
inline constexpr Entry kWriteProtectCodeEntries[] = {
    T(0,
      "No"
      "|fr|Non"
      "|de|Nein"
      "|kt|.b.No.e.",
      "Not Write Protected"
      "|fr|Non protégé en écriture"
      "|de|Nicht schreibgesch."
      "|kt|kakikomikinnsini naltuteimasenn"),
    T(1,
      "Yes"
      "|fr|Oui"
      "|de|Ja"
      "|kt|.b.Yes.e.",
      "Write Protected"
      "|fr|Protégé en écriture"
      "|de|Schreibgeschützt"
      "|kt|kakikomikinnsi desu"),
    T(250,
      "Not used"
      "|fr|Non utilisé"
      "|de|Nicht verwendet"
      "|kt|siyousinai"),
    T(251,
      "None"
      "|fr|Néant"
      "|de|Kein"
      "|kt|nasi"),
    T(252,
      "Unknown"
      "|fr|Inconnu"
      "|de|Unbekannt"
      "|kt|mikakuninn"),
    T(253, kSpecialText),
};

// Joins an entry list and the last `Last` entries of another into one array at compile time; the
// texts stay where they are stored. Plain arrays, not spans: a sanitizer build evaluates these.
template <size_t Last, size_t N, size_t M>
consteval std::array<Entry, N + Last> JoinEntries(const Entry (&head)[N], const Entry (&tail)[M]) {
    // Last counts entries taken from the end of tail. Because size_t is unsigned, M - Last below
    // would wrap if Last were larger than M, so this check stops the build first.
    static_assert(Last <= M);
    // The braces value-initialize every element, so the whole array holds defined values during
    // constant evaluation before the loops fill the first N and the next Last slots.
    std::array<Entry, N + Last> all{};
    // Head keeps its own order and fills slots 0 to N-1, so the joined table begins with head's
    // codes.
    for (size_t i = 0; i < N; ++i) all[i] = head[i];
    // Worked case: tail is kWriteProtectCodeEntries with M = 6 and Last = 4. Then i = 0 reads
    // tail[2] (code 250) into all[N], and i = 3 reads tail[5] (code 253) into all[N + 3]. Codes 0
    // and 1 are never copied.
    for (size_t i = 0; i < Last; ++i) all[N + i] = tail[M - Last + i];
    // Because the function is consteval, this return happens only during constant evaluation. The
    // joined array therefore exists only as the inline constexpr object it initializes below.
    return all;
}

// The manufacturer identification codes 1 to 113, then the reserved codes 250 to 253 of the write-protect table.
inline constexpr auto kCompanyIdentificationEntries =
    JoinEntries<4>(kManufacturerEntries, kWriteProtectCodeEntries);

// Codes are 1, 2 and 4, each a single bit, so they equal the masks in kDeviceFlagCopies that
// device_flags takes its texts from. Only code 1 adds a help text. flag_assignment's maxEnum of 4
// is the highest code.
inline constexpr Entry kFlagAssignmentEntries[] = {
    T(1,
      "Multisnsr dev"
      "|fr|App multicapteur"
      "|de|Mehrsensorengerät"
      "|kt|marutisennsa- debaisu",
      "Multi Sensor Field Device"
      "|fr|Instrument multicapteur"
      "|de|Mehrfachsensor Feldgerät"
      "|kt|marutisennsa- fwi-rudodebaisu"),
    T(2,
      "Command #39, EEPROM cntrl, required"
      "|fr|Cde 39, EEPROM req"
      "|de|Befehl #39, EEPROM Steuerung benöt."
      "|kt|komanndo #39, .b.EEPROM .e.konntoro-ru, rikuesuto"),
    T(4,
      "Protocol bridge dev"
      "|fr|Conv protocole"
      "|de|Ger.z.Protokollums."
      "|kt|purotokoru buriltuzi debaisu"),
};

// Codes 0 to 3 and 6, with no 4 or 5. physical_signaling_codes sets maxEnum 6 to reach the last
// one. Code 6 uses kSpecialText, which is shared with two other tables, so editing that text
// changes all three.
inline constexpr Entry kPhysicalSignalingCodeEntries[] = {
    T(0,
      "Bell 202 current"
      "|fr|Courant Bell 202"
      "|de|Bell 202 Strom"
      "|kt|.b.Bell 202 .e.dennryuu"),
    T(1,
      "Bell 202 voltage"
      "|fr|Tension Bell 202"
      "|de|Bell 202 Spannung"
      "|kt|.b.Bell 202 .e.dennatu"),
    T(2,
      "RS-485"
      "|fr|RS 485"
      "|kt|.b.RS-485.e."),
    T(3,
      "RS-232"
      "|fr|RS 232"
      "|de|RS-232"
      "|kt|.b.RS-232.e.",
      "Standards designation."
      "|fr|Désignation standard."
      "|de|Standard Schnittstelle."
      "|kt|hyouzyunn meisyou"),
    T(6, kSpecialText),
};

// Only codes 0, 1 and 253. transfer_function's maxEnum of 253 reaches the shared special code, and
// that row alone carries class 4 through kClass4.
inline constexpr Entry kTransferFunctionEntries[] = {
    T(0,
      "Linear"
      "|fr|Linéaire"
      "|de|Linear"
      "|kt|rinia"),
    T(1,
      "Sq root"
      "|fr|Racine carrée"
      "|de|Radiziert"
      "|kt|sukuwhea ru-to"),
    T(253, kSpecialText),
};

// A single entry, code 0, which matches response_code's maxEnum of 0.
inline constexpr Entry kResponseCodeEntries[] = {T(0,
                                                   "Success"
                                                   "|fr|Succès"
                                                   "|de|Erfolg"
                                                   "|kt|seikou")};
// The device's manufacturer code: manufacturer_id and private_label_distributor.
inline constexpr Entry kDeviceManufacturerEntry[] = {T(17, "Vantrel")};
// A single code, 80, equal to device_type's maxEnum. Its text starts with an explicit |en| marker
// rather than an unmarked English default followed by variants.
inline constexpr Entry kDeviceTypeEntry[] = {T(80, "|en|CORVEX80")};

// Copied enumerations: each description is read from the code table's entry of the same value on every call,
// so only the values are listed here.
inline constexpr Entry kPhysicalSignalingCodeCopies[] = {T(0, ""), T(1, ""), T(2, "")};
// The same six values as kWriteProtectCodeEntries, so each listed write_protect value has a source
// entry in write_protect_code. A code added to that table is not listed for write_protect until it
// is also added here.
inline constexpr Entry kWriteProtectCopies[] = {T(0, ""), T(1, ""), T(250, ""), T(251, ""), T(252, ""), T(253, "")};
// Masks 0x01, 0x02 and 0x04 equal codes 1, 2 and 4 of kFlagAssignmentEntries, from which their
// texts are taken. The empty status sets go with device_flags setting bitStatus to false.
inline constexpr Bit kDeviceFlagCopies[] = {{0x01, "", {}}, {0x02, "", {}}, {0x04, "", {}}};

// A single action name, attached to device_status as its postRead action. It is the only action
// list the standard rows use.
inline constexpr std::string_view kHeaderStatusUpdate[] = {"header_status_update"};

// The listed masks are 0x02, 0x08, 0x10, 0x20 and 0x40, all hardware plus correctable.
// comm_status' maxEnum of 64 is the highest of them. Masks 0x01, 0x04 and 0x80 have no entry.
inline constexpr Bit kCommStatusBits[] = {
    {0x02,
     "Buffer overflow"
     "|fr|Débordement tampon"
     "|de|Pufferüberlauf"
     "|kt|baltufwa- o-ba-huro-",
     kHWCO},
    {0x08,
     "Longitudinal parity error"
     "|fr|Erreur parité longitudinale"
     "|de|Längsparitätsfehler",
     kHWCO},
    {0x10,
     "Framing error"
     "|fr|Erreur trame"
     "|de|Formfehler"
     "|kt|hure-mu era-",
     kHWCO},
    {0x20,
     "Overrun error"
     "|fr|Erreur cadence"
     "|de|Ueberlauffehler"
     "|kt|o-ba-rann era-",
     kHWCO},
    {0x40,
     "Vertical parity error"
     "|fr|Erreur parité verticale"
     "|de|Vertikalparitätsfehl",
     kHWCO},
};

// All eight masks are listed. The first four give an empty status set and an output status in the
// fourth field. The last four give a status set and no output status. device_status' maxEnum of
// 128 is the 0x80 mask.
inline constexpr Bit kDeviceStatusBits[] = {
    {0x01,
     "Process applied to the primary variable is outside the operating limits of the field device"
     "|fr|Variable primaire hors limites"
     "|de|Prozeß der Hauptvariablen ist außerhalb des Arbeitsbereiches des Feldgeräts"
     "|kt|purosesuno itizinyuuryokuga fwi-rudodebaisuno opere-thinngurimiltutowo koeteimasu",
     {},
     kDynamicVariableBad},
    {0x02,
     "Process applied to the non-primary variable is outside the operating limits of the field device"
     "|fr|Variable non primaire hors lim."
     "|de|Prozeß der Nebenvariablen ist außerhalb des Arbeitsbereiches des Feldgeräts"
     "|kt|purosesuno itiziigainonyuuryokuga fwi-rudodebaisuno opere-thinngurimiltutowo koeteimasu",
     {},
     kDynamicVariableBad},
    {0x04,
     "Analog output 1 and its digital representation are outside the operating range limits, and not responding to "
     "input"
     "|fr|Var prim & sortie analog 1 sat"
     "|de|Analogausgang 1 und der digitale Wert sind außerhalb Meßbereich, keine Reaktion auf Eingangswert"
     "|kt|anarogusyuturyoku1to dezitaruhyouziga opere-thinngurennzirimiltutowo koeteimasu, nyuuryokuni outousimasenn",
     {},
     kAnalogOutputBad},
    {0x08,
     "Analog output 1 and its digital representation are in fixed mode, and not responsive to input changes"
     "|fr|Var prim & sortie analog 1 const"
     "|de|Analogausgang 1 und der digitale Wert sind auf Festwert, keine Uebereinstimmung mit Eingangswert"
     "|kt|anarogusyuturyoku1to dezitaruhyouziga koteimo-doni naltuteimasu, nyuuryokuga hennkasitemo outousimasenn",
     {},
     kAnalogOutputManual},
    {0x10,
     "Field device has more status available"
     "|fr|Il y a d'autres infos d'état"
     "|de|Feldgerät hat mehr Statusinformationen"
     "|kt|fwi-rudodebaisuniha madasute-tasuga nokoltuteimasu",
     kMore},
    {0x20,
     "A reset or self test of the field device has occurred, or power has been removed and reapplied"
     "|fr|Démarrage initial"
     "|de|Feldgerät Kaltstart oder Selbsttest erfolgt, bzw.Energiezufuhr war unterbrochen"
     "|kt|fwi-rudodebaisuwo riseltutomataha seruhutesutosuruka, denngennwo irenaositekudasai",
     kMisc},
    {0x40,
     "A modification has been made to the configuration of the field device"
     "|fr|La configuration a changé"
     "|de|Feldgerät Konfiguration wurde verändert",
     kMiscIgnoreInTemporaryMaster},
    {0x80,
     "Field device has malfunctioned due to a hardware error or failure"
     "|fr|Mauvais fonctionnement instr."
     "|de|Fehlfunktion Feldgerät: Gerätefehler oder Ausfall"
     "|kt|fwi-rudodebaisuha ha-dowheaera- mataha kosyounotame seizyounidousasimasenn",
     kMore},
};

// Transmitter-specific status bytes, each listed from its highest bit to its lowest.
inline constexpr Bit kXmtrStatus0Bits[] = {
    {0x80, "|en|COM HW-ROM/RAM", kHW}, {0x40, "|en|COM SW-EEPROM", kSW},  {0x20, "|en|COM HW-EEPROM", kHW},
    {0x10, "|en|AMP SW-ROM/RAM", kSW}, {0x08, "|en|AMP HW-ROM/RAM", kHW}, {0x04, "|en|AMP SW-EEPROM", kSW},
    {0x02, "|en|AMP HW-EEPROM", kHW},  {0x01, "|en|CRITICAL FAIL", kHW},
};
// Byte 1 mixes hardware and software classes bit by bit. Its 0x20 text is the same as 0x10 of byte
// 3, and both carry the hardware class.
inline constexpr Bit kXmtrStatus1Bits[] = {
    {0x80, "|en|HW-0 SUBMODUL", kHW}, {0x40, "|en|HW-COMMODUL", kHW},    {0x20, "|en|A/C COMPATIB", kHW},
    {0x10, "|en|TRANSM SW-DAT", kSW}, {0x08, "|en|TRANSM HW-DAT", kHW},  {0x04, "|en|SENSOR SW-DAT", kSW},
    {0x02, "|en|SENSOR HW-DAT", kHW}, {0x01, "|en|COM SW-ROM/RAM", kSW},
};
// All eight bits of byte 2 are hardware. The texts ending in 90 or 93 and a channel are kept
// exactly as they stand.
inline constexpr Bit kXmtrStatus2Bits[] = {
    {0x80, "|en|SENSOR INCOMPATIBLE 90", kHW}, {0x40, "|en|SENSOR UP CH2 93", kHW},
    {0x20, "|en|SENSOR UP CH1 93", kHW},       {0x10, "|en|SENSOR UP 90", kHW},
    {0x08, "|en|SENSOR DOWN CH2 93", kHW},     {0x04, "|en|SENSOR DOWN CH1 93", kHW},
    {0x02, "|en|SENSOR DOWN 90", kHW},         {0x01, "|en|HW-1SUBMODUL", kHW},
};
// Byte 3 combines state for 0x80 and 0x40, software for 0x08, and hardware for the other five
// bits.
inline constexpr Bit kXmtrStatus3Bits[] = {
    {0x80, "|en|SAVE XMT-MEM", kST},
    {0x40, "|en|LOAD XMT-MEM", kST},
    {0x20, "|en|XMT-MEM NO HW", kHW},
    {0x10, "|en|A/C COMPATIB", kHW},
    {0x08, "|en|CHECKSUM TOT.", kSW},
    {0x04, "|en|GAIN ERROR AMP", kHW},
    {0x02, "|en|SENSOR INCOMPATIBLE CH2 93", kHW},
    {0x01, "|en|SENSOR INCOMPATIBLE CH1 93", kHW},
};
// In byte 4, 0x20 and 0x10 carry the same text and class and differ only by mask. 0x04 and 0x02
// are the byte's state bits.
inline constexpr Bit kXmtrStatus4Bits[] = {
    {0x80, "|en|REF.VOLT COM", kHW}, {0x40, "|en|POWER BRK.DWN.", kHW}, {0x20, "|en|COMMUNIC I/O", kHW},
    {0x10, "|en|COMMUNIC I/O", kHW}, {0x08, "|en|COMMUNIC. SENS", kHW}, {0x04, "|en|SAVE PRB-MEM", kST},
    {0x02, "|en|LOAD PRB-MEM", kST}, {0x01, "|en|PRB-MEM NO HW", kHW},
};
// In byte 5, only 0x80 is state plus correctable; the other seven bits are hardware.
inline constexpr Bit kXmtrStatus5Bits[] = {
    {0x80, "|en|STACK CURR 1", kSTCO},   {0x40, "|en|H-VOLT COMMUNIC.", kHW}, {0x20, "|en|L-VOLT COMMUNIC.", kHW},
    {0x10, "|en|H-VOLT AMPLIFIER", kHW}, {0x08, "|en|L-VOLT AMPLIFIER", kHW}, {0x04, "|en|H-VOLT P-SUPP", kHW},
    {0x02, "|en|L-VOLT P-SUPP", kHW},    {0x01, "|en|TOL.COIL CURR.", kHW},
};
// Byte 6 is state plus correctable on every bit. Its 0x80 STACK PULSE 1 continues as pulses 2 to 4
// in the three low bits of byte 7.
inline constexpr Bit kXmtrStatus6Bits[] = {
    {0x80, "|en|STACK PULSE 1", kSTCO},   {0x40, "|en|STACK FREQ.OUT4", kSTCO}, {0x20, "|en|STACK FREQ.OUT3", kSTCO},
    {0x10, "|en|STACK FREQ.OUT2", kSTCO}, {0x08, "|en|STACK FREQ.OUT1", kSTCO}, {0x04, "|en|STACK CURR.OUT4", kSTCO},
    {0x02, "|en|STACK CURR.OUT3", kSTCO}, {0x01, "|en|STACK CURR.OUT2", kSTCO},
};
// Byte 7 closes the STACK PULSE series begun at 0x80 of byte 6. It also opens a RANGE FREQ series
// at 0x80 that continues in byte 8.
inline constexpr Bit kXmtrStatus7Bits[] = {
    {0x80, "|en|RANGE FREQ 1", kSTCO},  {0x40, "|en|RANGE CURR 4", kSTCO},  {0x20, "|en|RANGE CURR 3", kSTCO},
    {0x10, "|en|RANGE CURR 2", kSTCO},  {0x08, "|en|RANGE CURR 1", kSTCO},  {0x04, "|en|STACK PULSE 4", kSTCO},
    {0x02, "|en|STACK PULSE 3", kSTCO}, {0x01, "|en|STACK PULSE 2", kSTCO},
};
// Byte 8 holds RANGE FREQ 2 to 4 in its three low bits and RANGE PULSE 1 to 4 in 0x08 to 0x40. All
// its bits are state plus correctable.
inline constexpr Bit kXmtrStatus8Bits[] = {
    {0x80, "|en|TOT. OVERFLOW", kSTCO}, {0x40, "|en|RANGE PULSE 4", kSTCO}, {0x20, "|en|RANGE PULSE 3", kSTCO},
    {0x10, "|en|RANGE PULSE 2", kSTCO}, {0x08, "|en|RANGE PULSE 1", kSTCO}, {0x04, "|en|RANGE FREQ 4", kSTCO},
    {0x02, "|en|RANGE FREQ 3", kSTCO},  {0x01, "|en|RANGE FREQ 2", kSTCO},
};
// Byte 9 lists its texts in equal-worded pairs. The FLUIDTEMP. LIM pair differs in class: 0x08 is
// state, process and correctable, while 0x04 is process and state.
inline constexpr Bit kXmtrStatus9Bits[] = {
    {0x80, "|en|EL.DYN.SENSOR", kHW},     {0x40, "|en|EL.DYN.SENSOR", kHW},      {0x20, "|en|CARR.TEMP.LIM", kSTPRCO},
    {0x10, "|en|CARR.TEMP.LIM", kSTPRCO}, {0x08, "|en|FLUIDTEMP. LIM", kSTPRCO}, {0x04, "|en|FLUIDTEMP. LIM", kPRST},
    {0x02, "|en|FREQ. LIMIT", kSTCO},     {0x01, "|en|FREQ. LIMIT", kSTCO},
};
// In byte 10, 0x08, 0x04 and 0x02 share one text and are told apart only by mask. 0x80 is the
// byte's one state-plus-correctable bit.
inline constexpr Bit kXmtrStatus10Bits[] = {
    {0x80, "|en|EMPTY PIPE", kSTCO},
    {0x40, "|en|SIGNAL TOO LOW CH2 93", kHW},
    {0x20, "|en|SIGNAL TOO LOW CH1 93", kHW},
    {0x10, "|en|SIGNAL TOO LOW 90", kHW},
    {0x08, "|en|AMP.FAULT", kHW},
    {0x04, "|en|AMP.FAULT", kHW},
    {0x02, "|en|AMP.FAULT", kHW},
    {0x01, "|en|EL.DYN.SENSOR", kHW},
};
// Byte 11 has two event-plus-correctable bits, 0x04 and 0x02. The other six are state plus
// correctable.
inline constexpr Bit kXmtrStatus11Bits[] = {
    {0x80, "|en|BATCH QUANTITY", kSTCO},   {0x40, "|en|BATCH TIME", kSTCO},  {0x20, "|en|EPD FULL?EMPTY", kSTCO},
    {0x10, "|en|EPD FULL=EMPTY", kSTCO},   {0x08, "|en|EPD FAILURE", kSTCO}, {0x04, "|en|EPD ADJ. NOT OK", kEVCO},
    {0x02, "|en|ZERO ADJ. NOT OK", kEVCO}, {0x01, "|en|FLOW RANGE", kSTCO},
};
// Byte 12 lists six masks: 0x08 and 0x04 have no entry. The row's maxEnum still stays 128, the
// highest listed mask.
inline constexpr Bit kXmtrStatus12Bits[] = {
    {0x80, "|en|DOWNLOAD ACTIVE", kSTCO},
    {0x40, "|en|SOUND VELOC.RANGE CH2 93", kSTCO},
    {0x20, "|en|SOUND VELOC.RANGE CH1 93", kSTCO},
    {0x10, "|en|SOUND VELOC.RANGE 90", kSTCO},
    {0x02, "|en|BATCH TIME", kSTCO},
    {0x01, "|en|PROGRESS NOTE", kSTCO},
};
// In byte 13, 0x10 and 0x04 carry the same text and class and are told apart only by mask.
inline constexpr Bit kXmtrStatus13Bits[] = {
    {0x80, "|en|NOISE LIMIT", kSTCO},     {0x40, "|en|TUBE NOT OSC.", kSTCO}, {0x20, "|en|OSC.AMP.LIM.", kSTCO},
    {0x10, "|en|BATCH RUNNING", kSTCO},   {0x08, "|en|BATCH HOLD", kSTCO},    {0x04, "|en|BATCH RUNNING", kSTCO},
    {0x02, "|en|EPD ADJ.RUNNING", kSTCO}, {0x01, "|en|UPLOAD ACTIVE", kSTCO},
};
// Byte 14 opens the simulation bits: SIM.CURR.OUT 1 is at 0x80, and outputs 2 to 4 follow in the
// three low bits of byte 15.
inline constexpr Bit kXmtrStatus14Bits[] = {
    {0x80, "|en|SIM.CURR.OUT 1", kSTCO},        {0x40, "|en|POS.ZERO-RET.CH1&CH2 93", kSTCO},
    {0x20, "|en|POS.ZERO-RET.CH2 93", kSTCO},   {0x10, "|en|POS.ZERO-RET.CH1 93", kSTCO},
    {0x08, "|en|POS.ZERO-RET.", kSTCO},         {0x04, "|en|INITIALIZATION CH2 93", kSTCO},
    {0x02, "|en|INITIALIZATION CH1 93", kSTCO}, {0x01, "|en|INITIALIZATION 90", kSTCO},
};
// Like bytes 16 and 17, byte 15 places number 1 of a series at 0x80 and numbers 2 to 4 in the next
// byte's three low bits. Here that series is SIM.PULSE.
inline constexpr Bit kXmtrStatus15Bits[] = {
    {0x80, "|en|SIM.PULSE 1", kSTCO},    {0x40, "|en|SIM.FREQ.OUT 4", kSTCO}, {0x20, "|en|SIM.FREQ.OUT 3", kSTCO},
    {0x10, "|en|SIM.FREQ.OUT 2", kSTCO}, {0x08, "|en|SIM.FREQ.OUT 1", kSTCO}, {0x04, "|en|SIM.CURR.OUT 4", kSTCO},
    {0x02, "|en|SIM.CURR.OUT 3", kSTCO}, {0x01, "|en|SIM.CURR.OUT 2", kSTCO},
};
// Byte 16 holds SIM.STAT.OUT 1 to 4 in 0x08 to 0x40, counting upward toward the high bit. At 0x80
// it starts the relay-output series that byte 17 finishes.
inline constexpr Bit kXmtrStatus16Bits[] = {
    {0x80, "|en|SIM.STAT./REL.OUT 1", kSTCO}, {0x40, "|en|SIM.STAT.OUT 4", kSTCO}, {0x20, "|en|SIM.STAT.OUT 3", kSTCO},
    {0x10, "|en|SIM.STAT.OUT 2", kSTCO},      {0x08, "|en|SIM.STAT.OUT 1", kSTCO}, {0x04, "|en|SIM.PULSE 4", kSTCO},
    {0x02, "|en|SIM.PULSE 3", kSTCO},         {0x01, "|en|SIM.PULSE 2", kSTCO},
};
// Byte 17 holds SIM.CURR.IN 1 to 4 in 0x08 to 0x40. At 0x80 it starts the status-input series that
// byte 18 finishes.
inline constexpr Bit kXmtrStatus17Bits[] = {
    {0x80, "|en|SIM.STATUS.IN 1", kSTCO},     {0x40, "|en|SIM.CURR.IN 4", kSTCO},
    {0x20, "|en|SIM.CURR.IN 3", kSTCO},       {0x10, "|en|SIM.CURR.IN 2", kSTCO},
    {0x08, "|en|SIM.CURR.IN 1", kSTCO},       {0x04, "|en|SIM.STAT./REL.OUT 4", kSTCO},
    {0x02, "|en|SIM.STAT./REL.OUT 3", kSTCO}, {0x01, "|en|SIM.STAT./REL.OUT 2", kSTCO},
};
// In byte 18, the two channel measurand bits 0x80 and 0x40 are software plus state, the only use
// of that set. The rest are state plus correctable.
inline constexpr Bit kXmtrStatus18Bits[] = {
    {0x80, "|en|SIM.MEASUR.CH2", kSWST},   {0x40, "|en|SIM.MEASUR.CH1", kSWST},  {0x20, "|en|SIM.MASSFLOW", kSTCO},
    {0x10, "|en|SIM.MEASURAND 90", kSTCO}, {0x08, "|en|SIM.FAILSAFE", kSTCO},    {0x04, "|en|SIM.STATUS.IN 4", kSTCO},
    {0x02, "|en|SIM.STATUS.IN 3", kSTCO},  {0x01, "|en|SIM.STATUS.IN 2", kSTCO},
};
// In byte 19, 0x10 and 0x08 share the NOISE LIMIT text. 0x04 is the only bit with the process
// class alone.
inline constexpr Bit kXmtrStatus19Bits[] = {
    {0x80, "|en|DENS.DEV. LIMIT", kSTCO}, {0x40, "|en|M.FL.DEV. LIMIT", kSTCO}, {0x20, "|en|FLOW LIMIT", kSTCO},
    {0x10, "|en|NOISE LIMIT", kSTCO},     {0x08, "|en|NOISE LIMIT", kSTCO},     {0x04, "|en|FLUID INHOM.", kPR},
    {0x02, "|en|EXC.CURR. LIMIT", kSTCO}, {0x01, "|en|EMPTY PIPE", kSTCO},
};
// In byte 20, 0x20 is event plus correctable. The other seven bits are state plus correctable.
inline constexpr Bit kXmtrStatus20Bits[] = {
    {0x80, "|en|ZERO ADJ.RUNNING CH1 93", kSTCO}, {0x40, "|en|MEAS.FLUID RUNNING", kSTCO},
    {0x20, "|en|ZERO ADJ.NOT OK", kEVCO},         {0x10, "|en|ZERO ADJ.RUNNING", kSTCO},
    {0x08, "|en|EL.DYN.SENS. LIMIT", kSTCO},      {0x04, "|en|T.DAMP.DEV. LIMIT", kSTCO},
    {0x02, "|en|TEMP.DEV. LIMIT", kSTCO},         {0x01, "|en|REF.D.DEV. LIMIT", kSTCO},
};
// In byte 21, 0x10, 0x08 and 0x04 are event plus correctable. The remaining bits are state plus
// correctable.
inline constexpr Bit kXmtrStatus21Bits[] = {
    {0x80, "|en|WALL THICKNESS CALIBR.RUN CH1 93", kSTCO},
    {0x40, "|en|WALL THICKNESS MEAS.RUN CH2 93", kSTCO},
    {0x20, "|en|WALL THICKNESS MEAS.RUN CH1 93", kSTCO},
    {0x10, "|en|ZERO ADJ.CH1&CH2 NOT OK", kEVCO},
    {0x08, "|en|ZERO ADJ.CH2 NOT OK", kEVCO},
    {0x04, "|en|ZERO ADJ.CH1 NOT OK", kEVCO},
    {0x02, "|en|ZERO ADJ.RUNNING CH1&CH2 93", kSTCO},
    {0x01, "|en|ZERO ADJ.RUNNING CH2 93", kSTCO},
};
// Byte 22 lists 0x20 down to 0x01 only, so its row sets maxEnum 32 instead of the 128 used by the
// other transmitter bytes.
inline constexpr Bit kXmtrStatus22Bits[] = {
    {0x20, "|en|SW-OPT-MOD", kSTCO},
    {0x10, "|en|HW-OPT-MOD", kSTCO},
    {0x08, "|en|2ND MODULE NO APP.", kST},
    {0x04, "|en|WALL THICKNESS CALIBR.CH2 NOT OK", kEVCO},
    {0x02, "|en|WALL THICKNESS CALIBR.CH1 NOT OK", kEVCO},
    {0x01, "|en|WALL THICKNESS CALIBR.RUN CH2 93", kSTCO},
};

}  // namespace hart

// Every row uses kStandardOrder, so array position gives the creation order. The first four rows
// are host-only code tables. physical_signaling_code, device_flags and write_protect name them in
// copyFrom, so renaming a table row means editing those strings too. maxEnum follows the highest
// listed value: 253 for write_protect_code, 64 for comm_status, 2 for physical_signaling_code.
// final_assembly_number caps at 16777215 (0xFFFFFF), the largest value its 3 bytes hold.
inline constexpr VariableRow kStandardRows[] = {
    {.name = "company_identification_code",
     .order = kStandardOrder,
     .classes = kHostOnly,
     .handling = Handling::Host,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 253,
     .entries = hart::kCompanyIdentificationEntries},
    {.name = "write_protect_code",
     .order = kStandardOrder,
     .classes = kHostOnly,
     .handling = Handling::Host,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 253,
     .entries = hart::kWriteProtectCodeEntries},
    {.name = "flag_assignment",
     .order = kStandardOrder,
     .classes = kHostOnly,
     .handling = Handling::Host,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 4,
     .entries = hart::kFlagAssignmentEntries},
    {.name = "physical_signaling_codes",
     .order = kStandardOrder,
     .classes = kHostOnly,
     .handling = Handling::Host,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 6,
     .entries = hart::kPhysicalSignalingCodeEntries},
    {.name = "transfer_function",
     .order = kStandardOrder,
     .classes = hart::kClass4,
     .label = "Xfer fnctn"
              "|fr|Fonct tr"
              "|de|Uebertr.funkt."
              "|kt|dennsou taipu",
     .help = "Transfer Function- Defines the transformation function that will be applied from the Field Device "
             "Variable to the Analog Output, and Percent Range. The Transfer Function does not affect the Digital "
             "Value representation.",
     .handling = Handling::R,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 253,
     .entries = hart::kTransferFunctionEntries},
    {.name = "flow_percent_range",
     .order = kStandardOrder,
     .classes = hart::kDynamicFirstDeviceValue,
     .label = "PV % rnge"
              "|fr|% échelle VP"
              "|de|PV % Meßspanne"
              "|kt|.b.PV %.e.rennzi",
     .help = "Percent of Range- Variable that tracks the Digital Value representation with respect to the range "
             "defined by the Lower Range Value and Upper Range Value, for normal operating modes. The units of this "
             "variable are always in percent.",
     .handling = Handling::Host,
     .unit = "%"
             "|kt|%",
     .type = Type::Float,
     .display = ".2f",
     .edit = ".2f"},
    {.name = "response_code",
     .order = kStandardOrder,
     .classes = hart::kHartDiagnostic,
     .help = "Command Specific Response Code- Data that is returned in the Field Device response, that indicates the "
             "relative success of the Command sent in the Host request. This information may relate to the Data of "
             "the Host request or to the command itself.",
     .handling = Handling::Host,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 0,
     .entries = hart::kResponseCodeEntries},
    {.name = "comm_status",
     .order = kStandardOrder,
     .classes = hart::kHartDynamicDiagnostic,
     .help = "Communications Error Summary- The Field Device has detected the following error condition while "
             "attempting to receive the Host request. Therefore the Command was not accepted, and the Host request "
             "caused no change to occur in the Field Device.",
     .handling = Handling::Host,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 64,
     .bits = hart::kCommStatusBits},
    {.name = "device_status",
     .order = kStandardOrder,
     .classes = hart::kHartDynamicDiagnostic,
     .label = "Device status|de|Gerätestatus",
     .help = "Field Device Status- Data indicating that the Field Device has detected condition(s) in the Field "
             "Device relating to: its hardware / the validity of a variable / its operating status / an internal "
             "process.",
     .handling = Handling::R,
     .actions = {.postRead = hart::kHeaderStatusUpdate},
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kDeviceStatusBits},
    {.name = "manufacturer_id",
     .order = kStandardOrder,
     .classes = hart::kHartVariable,
     .label = "Manufacturer"
              "|fr|Fabricant"
              "|de|Hersteller"
              "|kt|me-ka-",
     .help = "Manufacturer Identification Code- References a specific manufacturer, which is usually a company name, "
             "that is responsible for the manufacture of this Field Device.",
     .handling = Handling::R,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 17,
     .entries = hart::kDeviceManufacturerEntry},
    {.name = "device_type",
     .order = kStandardOrder,
     .classes = hart::kHartVariable,
     .label = "Model"
              "|fr|Type d'instrument"
              "|de|Gerätetyp"
              "|kt|moderu",
     .help = "Model- References the type of Field Device, usually an advertised model number, that is unique to a "
             "single manufacturer.",
     .handling = Handling::R,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 80,
     .entries = hart::kDeviceTypeEntry},
    {.name = "request_preambles",
     .order = kStandardOrder,
     .classes = hart::kHartVariable,
     .label = "Num req preams"
              "|fr|Nbr préamb requis"
              "|de|Anz.ben.Einleit."
              "|kt|puriannburusuu",
     .help = "Number of Request Preambles- Number of Preambles required from the Host request by the Field Device.",
     .handling = Handling::R,
     .type = Type::Uint,
     .size = 1,
     .min = I(2),
     .max = I(20)},
    {.name = "universal_revision",
     .order = kStandardOrder,
     .classes = hart::kHartVariable,
     .label = "Universal rev"
              "|fr|Indice universel"
              "|de|Universal Rev."
              "|kt|yuniba-saru rebizyonn",
     .help = "Universal Revision- Revision of the Universal Device Description, that the Field Device conforms to.",
     .handling = Handling::R,
     .type = Type::Uint,
     .size = 1,
     .max = I(253)},
    {.name = "transmitter_revision",
     .order = kStandardOrder,
     .classes = hart::kHartVariable,
     .label = "Fld dev rev"
              "|fr|Indice instrument"
              "|de|Feldgeräte Rev."
              "|kt|fwi-rudodebaisu rebizyonn",
     .help = "Field Device Revision- Revision of the Field Device Specific Device Description, that the Field Device "
             "conforms to.",
     .handling = Handling::R,
     .type = Type::Uint,
     .size = 1,
     .min = I(4),
     .max = I(5)},
    {.name = "software_revision",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "Software rev"
              "|fr|Indice logiciel"
              "|de|Software Rev."
              "|kt|sohutowhea rebizyonn",
     .help = "Field Device Software Revision- This revision corresponds to the software or firmware, that is embedded "
             "in the Field Device.",
     .handling = Handling::R,
     .type = Type::Uint,
     .size = 1,
     .max = I(253)},
    {.name = "hardware_revision",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "Hardware rev"
              "|fr|Indice matériel"
              "|de|Hardware Rev."
              "|kt|ha-dowhea rebizyonn",
     .help = "Hardware Revision- Revision that corresponds to the electronics hardware of the Field Device.",
     .handling = Handling::R,
     .type = Type::Uint,
     .size = 1},
    {.name = "physical_signaling_code",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "Physicl signl code"
              "|fr|Code signal phys"
              "|de|Code phys.Sign."
              "|kt|fwizikaru sigunaru ko-do",
     .help = "Physical Signaling Code- The Physical Signaling Code describes the type of Physical Layer that has been "
             "implemented in the hardware that is responsible for the HART Communication port.",
     .handling = Handling::R,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 2,
     .entries = hart::kPhysicalSignalingCodeCopies,
     .copyFrom = "physical_signaling_codes"},
    {.name = "device_flags",
     .order = kStandardOrder,
     .classes = hart::kHartVariable,
     .label = "Dev flags"
              "|fr|Fanions instrument"
              "|de|Gerätekennzeichen"
              "|kt|debaisu sirusi",
     .help = "Field Device Flags- Describes special features of the Field Device that affect the Data Link Layer.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 4,
     .copyFrom = "flag_assignment",
     .bits = hart::kDeviceFlagCopies,
     .bitStatus = false},
    {.name = "device_id",
     .order = kStandardOrder,
     .classes = hart::kHartVariable,
     .label = "Dev id"
              "|fr|Id instrument"
              "|de|Gerätebezeichnung"
              "|kt|debaisu .b.ID.e.",
     .help = "Field Device Identification- Uniquely identifies the Field Device when combined with the Manufacturer "
             "Identification and Device Type. Therefore, this variable cannot be modified by the Host user.",
     .handling = Handling::R,
     .type = Type::Uint,
     .size = 3},
    {.name = "polling_address",
     .order = kStandardOrder,
     .classes = hart::kHartVariable,
     .label = "Poll addr"
              "|fr|Adresse"
              "|de|Aufrufadresse"
              "|kt|po-ru adoresu",
     .help = "Polling Address- Address used by the Host to identify a Field Device, and changeable by the User to "
             "control: the Multidrop Mode for Analog Output 1), and the Analog Output Fixed Mode of Analog Output 1).",
     .handling = Handling::W,
     .type = Type::Uint,
     .size = 1,
     .max = I(15)},
    {.name = "tag",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "|en|TAG NAME|de|MESSSTELLENBEZNG|fr|NOM REPERE|it|NOME TAG",
     .help = "Tag- Text that is associated with the Field Device installation. This text can be used by the user in "
             "any way. A recommended use is as a unique label to a plant that correlates to a Field Device label: a "
             "plant drawing, or on a Control System. This variable is also used as a type of data link layer address "
             "handle.",
     .handling = Handling::Host,
     .type = Type::Packed,
     .size = 8},
    {.name = "message",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "Message"
              "|fr|Message"
              "|de|Nachricht"
              "|kt|meltuse-zi",
     .help = "Message- Text that is associated with the Field Device. This text can be used by the user in any way. "
             "There is no recommended use.",
     .handling = Handling::Host,
     .type = Type::Packed,
     .size = 32},
    {.name = "descriptor",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "|en|TAG DESCRIPTION|de|MESSST.BESCHREIB|fr|DESCRIPTION REP.|it|DESCRIZIONE TAG",
     .help = "Descriptor- Text that is associated with the Field Device. This text can be used by the user in any "
             "way. There is no specific recommended use.",
     .handling = Handling::Host,
     .type = Type::Packed,
     .size = 16},
    {.name = "date",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "Date"
              "|fr|Date"
              "|de|Datum"
              "|kt|hiduke",
     .help = "Date- Gregorian calendar date that is stored in the Field Device. This date can be used by the user in "
             "any way. There is no specific recommended use.",
     .handling = Handling::Host,
     .type = Type::Date,
     .size = 3},
    {.name = "write_protect",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "Write protect"
              "|fr|Protect en écrit"
              "|de|Schreibgeschützt"
              "|kt|kakikomikinnsi",
     .help = "Write Protect Mode- Indicates whether variables can be written to the Field Device, or whether commands "
             "that cause actions, to be performed in the Field Device, can or cannot occur. Depending on the Field "
             "Device, this is a mode that is controllable by the user, either via the Field Device hardware or the "
             "HART Protocol.",
     .handling = Handling::R,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 253,
     .entries = hart::kWriteProtectCopies,
     .copyFrom = "write_protect_code"},
    {.name = "private_label_distributor",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "Distributor"
              "|fr|Distributeur"
              "|de|Vertreiber"
              "|kt|dhisutoribyu-ta-",
     .help = "Private Label Distributor- References the company that is responsible for the distribution of this "
             "Field Device to customers.",
     .handling = Handling::R,
     .type = Type::Enum,
     .size = 1,
     .maxEnum = 17,
     .entries = hart::kDeviceManufacturerEntry},
    {.name = "final_assembly_number",
     .order = kStandardOrder,
     .classes = kClass8,
     .label = "Final asmbly num"
              "|fr|Numéro ens final"
              "|de|Werknummer"
              "|kt|seizoubanngou",
     .help = "Final Assembly Number- Number that is used for identification purposes, and is associated with the "
             "overall Field Device.",
     .handling = Handling::Host,
     .type = Type::Uint,
     .size = 3,
     .edit = "8u",
     .max = I(16777215)},
    {.name = "xmtr_specific_status_0",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 0",
     .help = "Field Device Specific Status Byte 1- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus0Bits},
    {.name = "xmtr_specific_status_1",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 1",
     .help = "Field Device Specific Status Byte 2- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus1Bits},
    {.name = "xmtr_specific_status_2",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 2",
     .help = "Field Device Specific Status Byte 3- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus2Bits},
    {.name = "xmtr_specific_status_3",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 3",
     .help = "Field Device Specific Status Byte 4- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus3Bits},
    {.name = "xmtr_specific_status_4",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 4",
     .help = "Field Device Specific Status Byte 5- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus4Bits},
    {.name = "xmtr_specific_status_5",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 5",
     .help = "Field Device Specific Status Byte 6- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus5Bits},
    {.name = "xmtr_specific_status_6",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 6",
     .help = "Field Device Specific Status Byte 15- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's."
             "|fr|Octet d'état d'instrument 15- Octet contenant des informations d'état relatives à des défaillances "
             "/ des avertissements / des procédés."
             "|de|Feldgerätspezifischer Zustand Byte 15- Daten über feldgerätespezifische Informationen wie: Ausfall "
             "/ Warnungen / Prozeßzustand."
             "|kt|fwi-rudodebaisu supesifwiltuku sute-tasu baito 15 - kosyou / keikoku / purosesuno sute-tasuni "
             "kannrennsuru fwi-rudodebaisu zyouhouno de-tadesu.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus6Bits},
    {.name = "xmtr_specific_status_7",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 7",
     .help = "Field Device Specific Status Byte 16- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus7Bits},
    {.name = "xmtr_specific_status_8",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 8",
     .help = "Field Device Specific Status Byte 17- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus8Bits},
    {.name = "xmtr_specific_status_9",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 9",
     .help = "Field Device Specific Status Byte 18- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus9Bits},
    {.name = "xmtr_specific_status_10",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 10",
     .help = "Field Device Specific Status Byte 19- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus10Bits},
    {.name = "xmtr_specific_status_11",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 11",
     .help = "Field Device Specific Status Byte 20- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus11Bits},
    {.name = "xmtr_specific_status_12",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 12",
     .help = "Field Device Specific Status Byte 21- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus12Bits},
    {.name = "xmtr_specific_status_13",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 13",
     .help = "Field Device Specific Status Byte 22- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus13Bits},
    {.name = "xmtr_specific_status_14",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 14",
     .help = "Field Device Specific Status Byte 23- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus14Bits},
    {.name = "xmtr_specific_status_15",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 15",
     .help = "Field Device Specific Status Byte 24- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus15Bits},
    {.name = "xmtr_specific_status_16",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 16",
     .help = "Field Device Specific Status Byte 25- Data that has Field Device status information relating to: "
             "failures / warnings / status of process's.",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus16Bits},
    {.name = "xmtr_specific_status_17",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 17",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus17Bits},
    {.name = "xmtr_specific_status_18",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 18",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus18Bits},
    {.name = "xmtr_specific_status_19",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 19",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus19Bits},
    {.name = "xmtr_specific_status_20",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 20",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus20Bits},
    {.name = "xmtr_specific_status_21",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 21",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 128,
     .bits = hart::kXmtrStatus21Bits},
    {.name = "xmtr_specific_status_22",
     .order = kStandardOrder,
     .classes = hart::kTransmitterStatus,
     .label = "|en|STATUS 22",
     .handling = Handling::R,
     .type = Type::BitEnum,
     .size = 1,
     .maxEnum = 32,
     .bits = hart::kXmtrStatus22Bits},
};

}  // namespace kvx::vars
