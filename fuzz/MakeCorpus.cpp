// Writes the fuzzer's seed corpus (fuzz/corpus/): inputs in the format DataModelFuzzer.cpp reads,
// each a small scenario that a host could play: full passes under several configurations,
// every method with and without aborts, values of every type where rules and bodies read
// them, and unknown names for every member. Names are looked up in the catalogue, so a seed
// stays meaningful while the catalogue keeps its names.
//
//   cmake --build build-fuzz --target kvx_fuzz_corpus && build-fuzz/kvx_fuzz_corpus fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "catalogue/commands/Catalogue.h"
#include "catalogue/methods/Catalogue.h"
#include "catalogue/presentation/Catalogue.h"
#include "fuzz/InputFormat.h"
#include "catalogue/variables/VariableProcedures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Kinds in the order of the fuzzer's kind byte.
enum KindByte : uint8_t { kVar, kCmd, kMenu, kMethod, kRelation, kArray, kCollection };

using namespace kvx::fuzz;

// Maps a kind byte to the catalogue's name list; any value past kArray, kCollection included,
// falls to the collection names.
std::span<const std::string_view> Names(KindByte k) {
    switch (k) {
    case kVar: return kvx::vars::kVariableNames;
    case kCmd: return kvx::cmds::kCommandNames;
    case kMenu: return kvx::pres::kMenuNames;
    case kMethod: return kvx::meth::kMethodNames;
    case kRelation: return kvx::pres::kRelationNames;
    case kArray: return kvx::cmds::kArrayNames;
    default: return kvx::cmds::kCollectionNames;
    }
}

// Finds a name's position by linear search and returns it as the 16-bit index a seed carries; a
// name missing from the catalogue prints it and exits with status 1, so no seed is written with a
// stale index.
uint16_t Index(KindByte k, std::string_view name) {
    auto names = Names(k);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<uint16_t>(i);
    std::fprintf(stderr, "no item named %.*s\n", static_cast<int>(name.size()), name.data());
    std::exit(1);
}

// Builds one corpus input as a byte string: the constructor's setup byte comes first, then each
// operation appends an opcode byte and its operands, with every multi-byte number written low byte
// first.
class Seed {
public:
    explicit Seed(uint8_t setup) { u8(setup); }

    Seed& u8(uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    // Low byte first: 0x1234 is written as 0x34, 0x12.
    Seed& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    // Two u16 halves, low half first, so 0x01020304 becomes 04 03 02 01.
    Seed& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    Seed& raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }

    // Operations.
    Seed& set(std::string_view var, const Bytes& value) { return u8(0).u16(Index(kVar, var)).raw(value); }
    // Opcode 1: the member byte, the encoded name, an object byte and a 16-bit object index; both
    // default to 0.
    Seed& compute(Member m, const Bytes& name, uint8_t object = 0, uint16_t objectIndex = 0) {
        return u8(1).u8(m).raw(name).u8(object).u16(objectIndex);
    }
    // Opcode 2 always names object 0, index 0; the script's bytes follow directly.
    Seed& run(const Bytes& name, const Bytes& script) { return u8(2).raw(name).u8(0).u16(0).raw(script); }
    Seed& pass(KindByte k) { return u8(3).u8(k); }
    // Passes over arrays and collections come before variables, commands, menus, methods and
    // relations.
    Seed& passAll() {
        for (KindByte k : {kArray, kCollection, kVar, kCmd, kMenu, kMethod, kRelation}) pass(k);
        return *this;
    }
    // Access level 0-3; modules 0 none, 1 pulse/frequency, 2 status output, 3 status input,
    // 4 second current output.
    Seed& preset(uint8_t access, uint8_t m2, uint8_t m3, uint8_t m4) { return u8(4).u8(access).u8(m2).u8(m3).u8(m4); }

    // Opens the file in binary mode, replacing any earlier file of that name; the temporary stream
    // closes at the end of the statement and a failed write is not reported.
    void write(const std::filesystem::path& dir, const std::string& file) const {
        std::ofstream(dir / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }

private:
    Bytes bytes_;
};

// Names.
Bytes Known(KindByte k, std::string_view name) {
    uint16_t i = Index(k, name);
    // A known name is tag 2, the kind byte and the catalogue index low byte first; index 300 gives
    // {2, k, 44, 1}.
    return {2, k, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
}
// Same bytes as a known name but tagged 3, followed by the three mutation operands how, at and
// byte.
Bytes Mutated(KindByte k, std::string_view name, uint8_t how, uint8_t at, uint8_t byte) {
    Bytes b = Known(k, name);
    b[0] = 3;
    b.insert(b.end(), {how, at, byte});
    return b;
}
Bytes RawName(const std::string& s) {
    // Tag 4, then a length byte and the characters; the length keeps only the low 8 bits of the
    // size.
    Bytes b{4, static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
// Tag 5 and a table index.
Bytes Special(uint8_t which) { return {5, which}; }

// Values (the fuzzer's value kinds and their tables).
Bytes Empty() { return {0}; }
// Each value is a kind byte and an index into that kind's table; kind 3 is produced by none of
// these helpers.
Bytes I2Limit(uint8_t which) { return {1, which}; }    // INT16_MIN, INT16_MAX, 0, -1, 1
Bytes I4Limit(uint8_t which) { return {2, which}; }    // INT32_MIN, INT32_MAX, 0, -1, 65536, 32768, -32769
Bytes R4Special(uint8_t which) { return {4, which}; }  // NaN, inf, -inf, FLT_MAX, -FLT_MAX, denormal, -0, ...
Bytes R8Special(uint8_t which) { return {5, which}; }  // NaN, -NaN, inf, -inf, DBL_MAX, -DBL_MAX, 1e300, ...
Bytes Bool(bool b) { return {6, static_cast<uint8_t>(b)}; }
Bytes Text(uint8_t which) { return {7, which}; }  // "", "0", "2917", "68", " 7", "7 ", "nan", "inf", ...
Bytes Small(uint8_t n) { return {8, n}; }
Bytes Code(uint8_t which) { return {9, which}; }  // 0 1 2 3 7 9 17 38 68 72 76 96 2917 2927 3182 3183 ...
Bytes RealCode(uint8_t which) { return {10, which}; }
Bytes TextCode(uint8_t which) { return {11, which}; }

// Scripts: flags (bit 0 InAbort), language, aborts, response codes, entries.
struct Script {
    // Written as bit 0 of the flag byte.
    bool inAbort = false;
    uint8_t language = 0;
    std::vector<uint8_t> aborts;
    // Each pair becomes the command byte, a fixed 1, and the code as four bytes low first.
    std::vector<std::pair<uint8_t, int32_t>> codes;  // command choice (174, 175, 38, 48, ...), code
    // Variable names resolved through Index when bytes() runs, each followed by its encoded value.
    std::vector<std::pair<std::string_view, Bytes>> entries;
    // Encoded method names; when non-empty they set bit 2 of the flag byte and are written with a
    // count right after it.
    std::vector<Bytes> hostAborts;

    // Serialises as flags, optional host aborts, language, then counted lists of aborts, codes and
    // entries; an empty Script gives the five bytes 0, 0, 0, 0, 0.
    Bytes bytes() const {
        Bytes b{static_cast<uint8_t>((inAbort ? 1 : 0) | (hostAborts.empty() ? 0 : 4))};
        if (!hostAborts.empty()) {
            b.push_back(static_cast<uint8_t>(hostAborts.size()));
            for (const Bytes& n : hostAborts) b.insert(b.end(), n.begin(), n.end());
        }
        b.push_back(language);
        b.push_back(static_cast<uint8_t>(aborts.size()));
        b.insert(b.end(), aborts.begin(), aborts.end());
        b.push_back(static_cast<uint8_t>(codes.size()));
        for (const auto& [command, code] : codes) {
            b.insert(b.end(), {command, 1});
            // The cast to unsigned writes a negative code in two's complement: -1 becomes FF FF FF
            // FF.
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(code) >> (8 * i)));
        }
        b.push_back(static_cast<uint8_t>(entries.size()));
        for (const auto& [var, value] : entries) {
            uint16_t i = Index(kVar, var);
            b.insert(b.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
            b.insert(b.end(), value.begin(), value.end());
        }
        return b;
    }
};

// Setup byte bits: bit 0 puts array handling first, bit 1 means four preset bytes follow the setup
// byte directly, without the opcode 4 that preset() writes.
constexpr uint8_t kArraysFirst = 1, kPreset = 2;

// The embedded default of the command-line host: customer level, second current output and
// pulse/frequency output fitted.
Seed Configured() {
    // Setup 3, then the preset bytes: access 1 and modules 4, 1, 0.
    Seed s(kArraysFirst | kPreset);
    s.u8(1).u8(4).u8(1).u8(0);
    // Output assignments given as codes, so passes read a configured device rather than defaults.
    s.set("CURROUTPASSIGN", Code(2)).set("CURROUTPASSIGN2", Code(4)).set("varIdx11", Code(12));
    s.set("PULSEFREQOUTPOPERATIONMODE", Small(1)).set("FREQOUTPASSIGN", Small(2));
    return s;
}

}  // namespace

// Takes exactly one argument, the output directory; any other count prints usage and returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvx_fuzz_corpus DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // An existing directory is accepted; files in it with the same names are overwritten.
    std::filesystem::create_directories(dir);

    // Only the setup byte 0: no preset and no operations.
    Seed(0).write(dir, "nothing");
    Configured().passAll().write(dir, "pass-default");
    // Access 3 with modules 4, 1 and 3 fitted.
    Seed(kArraysFirst | kPreset).u8(3).u8(4).u8(1).u8(3).passAll().write(dir, "pass-all-modules-admin");
    // Preset with access 0 and no modules.
    Seed(kPreset).u8(0).u8(0).u8(0).u8(0).passAll().write(dir, "pass-locked-no-modules");
    // Neither setup bit, so the passes run without a preset and without arrays first.
    Seed(0).passAll().write(dir, "pass-nothing-computed-first");

    // Values that are not plain integer codes where rules and units read them.
    Configured()
        .set("HMISTATELOCKING", R8Special(0))
        .set("HWBLOCKTABLEENTRY2", R8Special(2))
        .set("HWBLOCKTABLEENTRY3", Text(6))
        .set("CURROUTPASSIGN", Empty())
        .set("SYSUNITMASSFLOW", R8Special(4))
        .set("TOTASSIGN", I4Limit(0))
        .pass(kVar)
        .pass(kMenu)
        .write(dir, "pass-nan-infinity-text");
    // The same variables as the seed above, now with encoded numeric texts, real codes and a
    // boolean.
    Configured()
        .set("HMISTATELOCKING", TextCode(3))
        .set("HWBLOCKTABLEENTRY2", RealCode(11))
        .set("HWBLOCKTABLEENTRY3", Bool(true))
        .set("SYSUNITVOLFLOW", I2Limit(0))
        .set("varIdx11", R8Special(16))
        .pass(kVar)
        .pass(kCmd)
        .write(dir, "pass-numeric-texts-booleans");
    // The index-like variables take a NaN, a 32-bit limit and a text, so command and array passes
    // meet odd indexes.
    Configured()
        .set("varIdx11", R8Special(0))
        .set("varIdx12", I4Limit(1))
        .set("varIdx13", Text(11))
        .set("CURROUTPASSIGN", R4Special(1))
        .pass(kCmd)
        .pass(kArray)
        .pass(kMenu)
        .write(dir, "commands-odd-indexes");

    // Every method, as the host runs it, then with aborts, response codes and entries.
    for (std::string_view m : kvx::meth::kMethodNames) {
        // One seed per catalogue method, run under the default configuration with an empty script.
        Configured().run(Known(kMethod, m), Script{}.bytes()).write(dir, "run-" + std::string(m));
        Script aborting;
        aborting.aborts = {1, 3};
        aborting.codes = {{0, 2}, {1, 16}, {2, 64}};
        aborting.entries = {{"CURROUTPADJVAL", R8Special(0)}, {"CURROUTPADJVAL2", Text(7)}};
        // Varies the language across seeds by name length: a 14-character name selects language 2.
        aborting.language = static_cast<uint8_t>(m.size() % 6);
        // Each aborted run lists return_to_normal as the host's abort method.
        aborting.hostAborts = {Known(kMethod, "return_to_normal")};
        Configured()
            .set("CURROUTPADJSEL", Small(1))
            .set("CURROUTPADJSEL2", Small(2))
            .run(Known(kMethod, m), aborting.bytes())
            .write(dir, "run-aborted-" + std::string(m));
    }
    // Flag bit 0 set, with four aborts queued.
    Script inAbort;
    inAbort.inAbort = true;
    inAbort.aborts = {1, 2, 3, 4};
    Configured()
        .set("CURROUTPADJSEL", Small(1))
        .run(Known(kMethod, "TrimmCurrOutp1"), inAbort.bytes())
        .write(dir, "run-in-abort");
    // Feeds NaN, infinity, an integer limit and text to variables that the three status and
    // symmetry methods read.
    Configured()
        .set("HWBLOCKTABLEENTRY2", R8Special(0))
        .set("HWBLOCKTABLEENTRY3", R8Special(6))
        .set("CURROUTPASSIGN", I4Limit(1))
        .set("device_status", Text(11))
        .run(Known(kMethod, "IsCurr2Symmetry"), Script{}.bytes())
        .run(Known(kMethod, "IsCurrSymmetry"), Script{}.bytes())
        .run(Known(kMethod, "header_status_update"), Script{}.bytes())
        .write(dir, "run-values-the-host-cannot-convert");
    // The host's abort list puts a raw name that is in no catalogue before a known method.
    Script unknownAbort;
    unknownAbort.aborts = {1};
    unknownAbort.hostAborts = {RawName("no_such_method"), Known(kMethod, "return_to_normal")};
    Configured().run(Known(kMethod, "rd_HMIACCESSCODE"), unknownAbort.bytes()).write(dir, "run-unknown-abort-method");

    // Unknown names for every member: other kinds' names, mutations, raw bytes, special texts.
    Configured()
        .compute(kVarAttrs, Known(kMenu, "root_menu"))
        .compute(kVarType, Mutated(kVar, "HMISTATELOCKING", 0, 0, 0))
        .compute(kVarValidity, Mutated(kVar, "CURROUTPSPAN", 4, 5, 0), 1, 7)
        .compute(kCmdAttrs, RawName("read_unique_identifier\xff"))
        .compute(kArrayAttrs, Special(0))
        .compute(kCollectionAttrs, Special(2))
        .compute(kMenuAttrs, Mutated(kMenu, "root_menu", 6, 0, 0))
        .compute(kRelationAttrs, Special(3))
        .compute(kMethodAttrs, Mutated(kMethod, "TrimmCurrOutp1", 2, 3, 0xC3))
        .compute(kMethodValidity, Known(kVar, "tag"), 1, 3)
        .compute(kEditDisplayAttrs, Known(kMenu, "root_menu"))
        .compute(kUnitSpecifier, Known(kVar, "SYSUNITMASSFLOW"), 1, 0)
        .compute(kWriteAsOneSpecifier, Special(4), 2)
        .run(Mutated(kMethod, "return_to_normal", 5, 0, 0), Script{}.bytes())
        .write(dir, "unknown-names");
    // Known names on another item's object and on fresh objects.
    Configured()
        .compute(kVarAttrs, Known(kVar, "CURROUTPSPAN"), 1, 17)
        .compute(kCmdAttrs, Known(kCmd, "read_member_of_array"), 2)
        .compute(kMenuAttrs, Known(kMenu, "offline_root_menu"), 1, 5)
        .compute(kCollectionAttrs, Known(kCollection, "massflow_collection"), 1, 7)
        .compute(kMenuAttrs, Known(kMenu, "__KVX__connection_menu"))
        .compute(kArrayAttrs, Known(kArray, "dynamic_variables"), 2)
        .compute(kMethodValidity, Known(kMethod, "TrimmCurrOutp2"), 2)
        .write(dir, "known-names-other-objects");
    // Every seed is written; the directory now holds the whole corpus.
    return 0;
}
