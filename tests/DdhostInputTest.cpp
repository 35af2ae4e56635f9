// Everything a user can get wrong on ddhost's command line: each case ends with exit status 2,
// one line on standard error that names what is wrong, nothing on standard output, no output
// file, and a damaged registry left as it was. Special files an output would replace (a named
// pipe, a device, a link to one) stay what they were.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostapp/files/InputFile.h"
#include "tests/DdhostSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

// The registry a case runs with: none (the case names the component itself), or a damaged one.
enum class Registry { None, Garbage, DamagedEntry, Empty, Folder };

// One row of the table. The `expected` fragments are searched for only in the first line of
// standard error, after placeholder expansion, and `usage` lifts the one-line and "ddhost COMMAND:
// " prefix checks.
struct InputCase {
    const char* name;
    const char* args;                   // "{dir}" is the case's folder, "{hostlib}" the host library
    std::vector<const char*> expected;  // what the message must name
    // Any value other than None also keeps Args from adding --component, so the command works on
    // the registry at `registry_`.
    Registry registry = Registry::None;
    bool usage = false;  // the message is followed by the command's usage
};

// googletest finds this overload by argument-dependent lookup and uses it when it prints a failing
// parameter, so a failure shows the case's name rather than the raw bytes of the struct.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const InputCase kCases[] = {
    // Configuration files.
    {"ConfigMissing", "dump --config {dir}/missing.json", {"missing.json", "cannot be read"}},
    {"ConfigIsAFolder", "dump --config {dir}/folder", {"folder", "cannot be read"}},
    {"ConfigInvalidJson", "dump --config {dir}/broken.json", {"broken.json", "not valid JSON", "line 2"}},
    {"ConfigNotAnObject", "dump --config {dir}/list.json", {"list.json", "not an object"}},
    {"ConfigUnknownKey", "dump --config {dir}/unknown-key.json", {"unknown-key.json", "values", "unknown key"}},
    {"ConfigUnknownVariable", "dump --config {dir}/unknown-variable.json", {"NO_SUCH_VARIABLE", "not a variable"}},
    {"ConfigVariableTwice", "dump --config {dir}/twice.json", {"HMISTATELOCKING", "named twice"}},
    {"ConfigWrongValueType", "dump --config {dir}/wrong-type.json", {"HMISTATELOCKING", "\"i2\" needs an integer"}},
    {"ConfigValueOutOfRange", "dump --config {dir}/out-of-range.json", {"HWBLOCKTABLEENTRY2", "out of range"}},
    {"ConfigUnknownValueType", "dump --config {dir}/unknown-type.json", {"HMISTATELOCKING", "unknown value type \"i8\""}},
    {"ConfigArrayValue", "dump --config {dir}/array-value.json", {"HMISTATELOCKING", "an array is not a value"}},
    {"ConfigTooDeep", "dump --config {dir}/deep.json", {"deep.json", "nest deeper than 64 levels"}},
    {"ConfigForMenu", "menu --config {dir}/broken.json", {"broken.json", "not valid JSON"}},
    {"ConfigForRun", "run TrimmCurrOutp1 --config {dir}/unknown-variable.json", {"NO_SUCH_VARIABLE"}},
    {"ConfigForEdit", "edit HMISTATELOCKING 1 --config {dir}/wrong-type.json", {"HMISTATELOCKING", "\"i2\""}},
    {"ConfigForServe", "serve --listen 127.0.0.1:0 --config {dir}/broken.json", {"broken.json", "not valid JSON"}},
    // The explorer's own settings.
    {"ServeListenNotHostPort", "serve --listen 8080", {"--listen takes HOST:PORT", "'8080'"}},
    {"ServeListenBadPort", "serve --listen 127.0.0.1:http", {"'http' is not a port number"}},
    {"ServeDeviceUrl", "serve --listen 127.0.0.1:0 --device bogus://x", {"--device bogus://x", "unknown scheme"}},
    {"ServeScanUrl", "serve --listen 127.0.0.1:0 --scan hartip://127.0.0.1:1 --scan bogus://x", {"--scan bogus://x", "unknown scheme"}},
    {"ServeLanguageNotOnThePage", "serve --listen 127.0.0.1:0 --lang kt", {"en, de, fr and it", "'kt'"}},
    // Method scripts.
    {"ScriptMissing", "run TrimmCurrOutp1 --script {dir}/missing.json", {"missing.json", "cannot be read"}},
    {"ScriptIsAFolder", "run TrimmCurrOutp1 --script {dir}/folder", {"folder", "cannot be read"}},
    {"ScriptInvalidJson", "run TrimmCurrOutp1 --script {dir}/broken.json", {"broken.json", "not valid JSON"}},
    {"ScriptUnknownKey", "run TrimmCurrOutp1 --script {dir}/script-unknown-key.json", {"abort", "unknown key"}},
    {"ScriptAbortsNotSteps", "run TrimmCurrOutp1 --script {dir}/script-aborts.json", {"aborts", "step numbers"}},
    {"ScriptResponseCodeRange", "run TrimmCurrOutp1 --script {dir}/script-code.json", {"response_codes.174", "0 to 255"}},
    {"ScriptUnknownEntry", "run TrimmCurrOutp1 --script {dir}/script-entry.json", {"entries.NO_SUCH_VARIABLE"}},
    {"ScriptWrongEntryType", "run TrimmCurrOutp1 --script {dir}/script-entry-type.json",
     {"bad script: {dir}/script-entry-type.json: entries.CURROUTPADJVAL: \"r8\" needs a number"}},
    {"ScriptForEdit", "edit HMISTATELOCKING 1 --script {dir}/missing.json", {"missing.json", "cannot be read"}},
    // Input files beyond the size limit, and devices that never end.
    {"ConfigTooLarge", "dump --config {dir}/large.json", {"large.json", "larger than 16 MiB"}},
    {"ConfigWithoutEnd", "dump --config /dev/zero", {"/dev/zero", "larger than 16 MiB"}},
    {"ScriptWithoutEnd", "run TrimmCurrOutp1 --script /dev/urandom", {"bad script: /dev/urandom", "larger than 16 MiB"}},
    // Item names.
    {"RunUnknownMethod", "run NoSuchMethod", {"NoSuchMethod"}},
    {"RunAVariable", "run HMISTATELOCKING", {"HMISTATELOCKING"}},
    {"MenuUnknown", "menu NoSuchMenu", {"NoSuchMenu"}},
    {"MenuAVariable", "menu HMISTATELOCKING --offline", {"HMISTATELOCKING"}},
    {"EditUnknownVariable", "edit NO_SUCH_VARIABLE 1", {"NO_SUCH_VARIABLE"}},
    {"EditAMenu", "edit root_menu 1", {"root_menu"}},
    // Values typed for edit.
    {"EditTextForAnEnumeration", "edit SYSUNITMASSFLOW heavy", {"SYSUNITMASSFLOW", "heavy", "one of its entries"}},
    {"EditFractionForAnEnumeration", "edit SYSUNITMASSFLOW 2.5", {"SYSUNITMASSFLOW", "one of its entries"}},
    {"EditNothingForAnEnumeration", "edit CURROUTPADJSEL null", {"CURROUTPADJSEL", "null"}},
    {"EditTextForANumber", "edit MEASVARDENSITY heavy", {"MEASVARDENSITY", "heavy"}},
    // Values a host must refuse before it stores them.
    {"EditReadOnly", "edit MEASVARMASSFLOW 10", {"MEASVARMASSFLOW", "read-only"}},
    {"EditAboveMax", "edit PROCPARADENSITYSETVAL 1e9", {"PROCPARADENSITYSETVAL", "outside its range", "to 1.09802 kg/l"}},
    {"EditNoSuchEntry", "edit SYSUNITMASSFLOW 9999", {"no entry 9999", "kg/h (6)", "lb/s (16)"}},
    {"EditNotValidHere", "edit STATEINPASSIGN 3", {"STATEINPASSIGN", "not valid in this configuration"}},
    {"EditTagTooLong", "edit tag THIS_TAG_IS_FAR_TOO_LONG", {"tag", "longer than its 8 characters"}},
    {"EditPackedAsciiCannotHold", "edit tag ft{1}", {"tag", "packed ASCII cannot hold", "'{'"}},
    {"EditPollingAddress", "edit polling_address 63", {"polling_address", "outside its range", "15"}},
    {"ConfigTextForAnEnumeration", "dump --config {dir}/text-for-enum.json", {"SYSUNITMASSFLOW", "takes a number", "kg/h"}},
    {"ConfigNumberForAText", "dump --config {dir}/number-for-text.json", {"tag", "takes a text"}},
    {"ConfigNotUtf8", "dump --config {dir}/not-utf8.json", {"not-utf8.json", "UTF-8"}},
    {"ConfigInfinite", "dump --config {dir}/infinite.json", {"infinite.json", "overflow"}},
    {"ConfigInfiniteR4", "dump --config {dir}/infinite-r4.json", {"MEASVARDENSITY", "\"r4\" value out of range"}},
    {"ScriptEntryNotANumber", "run TrimmCurrOutp1 --config {dir}/trim.json --script {dir}/script-entry-text.json",
     {"entries.CURROUTPADJVAL", "takes a number"}},
    {"ScriptEntryOutOfRange", "run TrimmCurrOutp1 --config {dir}/trim.json --script {dir}/script-entry-range.json",
     {"entries.CURROUTPADJVAL", "outside its range", "4 to 25 mA"}},
    {"MenuOfAStandardEntryNotDefined", "menu __KVX__status_display", {"standard menu entry 6", "does not define"}},
    // Component files.
    {"ComponentMissing", "dump --component {dir}/missing.so", {"missing.so"}},
    {"ComponentIsText", "dump --component {dir}/text.so", {"text.so"}},
    {"ComponentIsAFolder", "info --component {dir}/folder", {"folder"}},
    {"ComponentWithoutEntryPoints", "menu --component {hostlib}", {"libKVXHartComps.so", "not a component module"}},
    {"ComponentCutOff", "info --component {dir}/cut.so", {"cut.so", "beyond the end of the file"}},
    {"ComponentHeadersOutside", "dump --component {dir}/headers-outside.so", {"headers-outside.so", "program headers"}},
    {"ComponentForAnotherMachine", "menu --component {dir}/other-machine.so", {"other-machine.so", "another machine"}},
    {"ComponentNotASharedObject", "info --component {dir}/executable.so", {"executable.so", "not a shared object"}},
    // Output files and folders.
    {"OutInMissingFolder", "dump --out {dir}/missing/dump.json", {"missing/dump.json", "cannot write"}},
    {"OutIsAFolder", "dump --out {dir}/folder", {"folder", "cannot write"}},
    {"OutIsANamedPipe", "dump --out {dir}/pipe", {"cannot write the output file {dir}/pipe: it is a named pipe"}},
    {"OutIsADevice", "dump --out {dir}/device", {"{dir}/device: it is a character device, not a regular file"}},
    {"OutLinksToADevice", "dump --out {dir}/device-link", {"{dir}/device-link: it is a character device"}},
    {"IconsIntoAFile", "info --icons {dir}/text.so", {"text.so", "icons"}},
    // The registry, when no component is named.
    {"RegisterIntoDamagedRegistry", "register", {"registry", ":2: damaged entry"}, Registry::DamagedEntry},
    {"UnregisterFromDamagedRegistry", "unregister", {"registry", "not a registry file"}, Registry::Garbage},
    // The command line itself (the message is followed by the usage).
    {"UnknownCommand", "show", {"unknown command 'show'"}, Registry::None, true},
    {"UnknownOption", "dump --verbose", {"unknown option --verbose"}, Registry::None, true},
    {"OptionWithoutValue", "dump --config", {"--config needs a value"}, Registry::None, true},
    {"UnknownLanguage", "menu --lang es", {"--lang takes en, de, fr, it or kt"}, Registry::None, true},
    {"EditWithoutValue", "edit HMISTATELOCKING", {"usage: ddhost edit VAR VALUE"}, Registry::None, true},
};
// clang-format on

const std::vector<std::pair<const char*, const char*>> kFiles = {
    {"broken.json", "{\"variables\": {\"HMISTATELOCKING\": 1\n"},
    {"list.json", "[1, 2]"},
    {"unknown-key.json", "{\"values\": {}}"},
    {"unknown-variable.json", "{\"variables\": {\"NO_SUCH_VARIABLE\": 1}}"},
    {"twice.json", "{\"variables\": {\"HMISTATELOCKING\": 1, \"HMISTATELOCKING\": 2}}"},
    {"wrong-type.json", "{\"variables\": {\"HMISTATELOCKING\": {\"i2\": \"one\"}}}"},
    {"out-of-range.json", "{\"variables\": {\"HWBLOCKTABLEENTRY2\": {\"ui1\": 300}}}"},
    {"unknown-type.json", "{\"variables\": {\"HMISTATELOCKING\": {\"i8\": 1}}}"},
    {"array-value.json", "{\"variables\": {\"HMISTATELOCKING\": [1]}}"},
    {"script-unknown-key.json", "{\"abort\": [1]}"},
    {"script-aborts.json", "{\"aborts\": \"first\"}"},
    {"script-code.json", "{\"response_codes\": {\"174\": 300}}"},
    {"script-entry.json", "{\"entries\": {\"NO_SUCH_VARIABLE\": 1}}"},
    {"script-entry-type.json", "{\"entries\": {\"CURROUTPADJVAL\": {\"r8\": \"four\"}}}"},
    {"text.so", "not a component\n"},
    {"text-for-enum.json", "{\"variables\": {\"SYSUNITMASSFLOW\": \"kg/h\"}}"},
    {"number-for-text.json", "{\"variables\": {\"tag\": 12345}}"},
    {"not-utf8.json", "{\"variables\": {\"tag\": \"A\xff\xfe\"}}"},
    {"infinite.json", "{\"variables\": {\"MEASVARDENSITY\": 1e999}}"},
    {"infinite-r4.json", "{\"variables\": {\"MEASVARDENSITY\": {\"r4\": 1e300}}}"},
    {"trim.json", "{\"variables\": {\"CURROUTPADJSEL\": 1}}"},
    {"script-entry-text.json", "{\"entries\": {\"CURROUTPADJVAL\": \"abc\"}}"},
    {"script-entry-range.json", "{\"entries\": {\"CURROUTPADJVAL\": 99999}}"},
};

// Copies of the built component, changed as `Change` says (made for the cases that name them).
struct ChangedComponent {
    // The file name created in the case's folder, and also the text looked for in the case's
    // arguments to decide whether this copy is made at all.
    const char* name;
    // Edits the copy's bytes in place; the captureless lambdas in kComponents convert to this
    // plain function pointer.
    void (*change)(std::string& bytes);
};
// Overwrites sizeof(T) bytes at offset `at` with the raw bytes of `value`, in this machine's byte
// order; the caller must keep `at + sizeof(T)` within `bytes`.
template <class T>
void Put(std::string& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}
// Each entry damages a copy in one way: cut to 10000 bytes; e_phoff set 16 bytes before the end,
// so a 200000-byte file gets 199984 and its program headers cannot fit; e_machine set to EM_68K;
// e_type set to ET_EXEC. The offsets come from Elf64_Ehdr, so the built component is read as a
// 64-bit ELF file.
const ChangedComponent kComponents[] = {
    {"cut.so", [](std::string& b) { b.resize(10000); }},
    {"headers-outside.so", [](std::string& b) { Put<uint64_t>(b, offsetof(Elf64_Ehdr, e_phoff), b.size() - 16); }},
    {"other-machine.so", [](std::string& b) { Put<uint16_t>(b, offsetof(Elf64_Ehdr, e_machine), EM_68K); }},
    {"executable.so", [](std::string& b) { Put<uint16_t>(b, offsetof(Elf64_Ehdr, e_type), ET_EXEC); }},
};

// Contents for the registries that are files. DamagedEntry has a header line and then a second
// line without '=', which is why its case expects ":2: damaged entry"; Garbage fails on its first
// line.
std::string RegistryText(Registry r) {
    switch (r) {
    case Registry::Garbage: return "garbage\n";
    case Registry::DamagedEntry: return "# kvx registry 1\nno equals sign here\n";
    // None, Empty and Folder land here; SetUp writes this empty text only for Empty, giving a
    // zero-length registry file.
    default: return "";
    }
}

// Every case gets its own folder, so a case never sees files or special nodes left by another
// case.
class DdhostInput : public ::testing::TestWithParam<InputCase> {
protected:
    void SetUp() override {
        // The process id and the case name keep folders of concurrent test processes and of
        // different cases apart.
        dir_ = fs::temp_directory_path() / ("kvx-ddhost-input-" + std::to_string(::getpid()) + "-" + GetParam().name);
        // Clears leftovers from an earlier run that died with the same process id and case name,
        // so the checks below start from a known folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        // Every case gets all of kFiles, used or not; binary mode keeps the invalid bytes of
        // not-utf8.json and the newline in broken.json exactly as written.
        for (const auto& [name, content] : kFiles) std::ofstream(dir_ / name, std::ios::binary) << content;
        const std::string args = GetParam().args;
        // Only the damaged copies a case names are made, since each one is a whole copy of the
        // component file.
        for (const ChangedComponent& c : kComponents) {
            if (args.find(c.name) == std::string::npos) continue;
            // Each copy starts from the component at KVX_COMPONENT_FILE and is then changed by its
            // entry's function.
            std::string bytes = test::FileContents(KVX_COMPONENT_FILE);
            c.change(bytes);
            std::ofstream(dir_ / c.name, std::ios::binary) << bytes;
        }
        // 100,000 levels under one value, far below the size limit.
        std::ofstream(dir_ / "deep.json")
            << R"({"variables": {"HMISTATELOCKING": )" << std::string(100000, '[') << std::string(100000, ']') << "}}";
        // large.json must exceed hostapp::kInputFileLimit by exactly one byte; the added length
        // reads back as zero bytes, and the case expects it refused for its size alone.
        std::ofstream(dir_ / "large.json") << "{}";
        fs::resize_file(dir_ / "large.json", hostapp::kInputFileLimit + 1);  // sparse: it takes no room
        // Special files an output must not replace; a device only where this process may make one.
        ::mkfifo((dir_ / "pipe").c_str(), 0644);
        // mknod fails without the privilege to make devices; then neither "device" nor
        // "device-link" exists, and the test body skips the cases that name them.
        if (::mknod((dir_ / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
            fs::create_symlink("device", dir_ / "device-link");
        // Set for every case even when no file is made there, because every run is handed this
        // path.
        registry_ = dir_ / "registry";
        // Folder puts a directory where the registry file would be; every other value except None
        // gets a file written with RegistryText.
        if (GetParam().registry == Registry::Folder)
            fs::create_directories(registry_);
        else if (GetParam().registry != Registry::None)
            std::ofstream(registry_, std::ios::binary) << RegistryText(GetParam().registry);
    }
    // Removes the folder with everything in it, the pipe and device node included.
    void TearDown() override { fs::remove_all(dir_); }

    // `text` with the case's folder and the host library in place of their placeholders.
    std::string Expand(std::string text) const {
        // The sibling library beside the built component, which ComponentWithoutEntryPoints
        // expects to be refused as not a component module.
        const std::string hostLib = (fs::path(KVX_COMPONENT_FILE).parent_path() / "libKVXHartComps.so").string();
        // Replaces every occurrence of each placeholder, so "{dir}/a {dir}/b" gets the folder in
        // both places.
        for (auto [from, to] : {std::pair<std::string, std::string>{"{dir}", dir_.string()}, {"{hostlib}", hostLib}})
            for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        return text;
    }

    // Splits the expanded arguments on whitespace. When the component is added it goes right after
    // the command word, so "dump --out X" becomes "dump --component FILE --out X" and args.front()
    // stays the command for the prefix check.
    std::vector<std::string> Args() const {
        const std::string text = Expand(GetParam().args);
        std::vector<std::string> args;
        std::istringstream words(text);
        for (std::string w; words >> w;) args.push_back(w);
        // The built component unless the case names one or is about the registry.
        if (GetParam().registry == Registry::None && text.find("--component") == std::string::npos)
            args.insert(args.begin() + 1, {"--component", KVX_COMPONENT_FILE});
        return args;
    }

    // Standard output and error go to files in the case's folder; those two files are new entries
    // the ".tmp" scan also walks past.
    test::DdhostOutcome Run(const std::vector<std::string>& args) const {
        return test::RunDdhost(args, registry_, dir_ / "stdout.txt", dir_ / "stderr.txt");
    }

    static std::string Contents(const fs::path& p) { return test::FileContents(p); }

    // The case's own folder, the same path in SetUp, Expand, the checks and TearDown.
    fs::path dir_;
    // The registry path given to ddhost, whether or not anything exists there.
    fs::path registry_;
};

TEST_P(DdhostInput, OneMessageNamingWhatIsWrongAndExitStatus2) {
    const InputCase& c = GetParam();
    // The "{dir}/device" test also matches the "{dir}/device-link" case, so both device cases skip
    // when mknod failed in SetUp.
    if (std::string(c.args).find("{dir}/device") != std::string::npos && !fs::exists(dir_ / "device"))
        GTEST_SKIP() << "this process may not make a device file";
    const std::vector<std::string> args = Args();
    // A snapshot taken before the run; it stays "" when there is no regular file, and the
    // comparison at the end is then skipped.
    const std::string registryBefore = fs::is_regular_file(registry_) ? Contents(registry_) : "";
    const test::DdhostOutcome r = Run(args);

    // The error text is printed with a wrong status so the failure shows what ddhost said.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // Stops here on an empty error, since every check after it reads the first line.
    ASSERT_FALSE(r.err.empty());
    // When the error has no newline, find returns npos and substr takes the whole text.
    const std::string first = r.err.substr(0, r.err.find('\n'));
    // The command word, which Args keeps first even when it inserts --component.
    const std::string command = args.front();
    if (!c.usage) {
        // Exactly one newline means the message ends with one and nothing follows it; a message
        // without a final newline counts zero and fails too.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "more than one line:\n" << r.err;
        // rfind at position 0 tests for a prefix: a dump case must start with "ddhost dump: ".
        EXPECT_EQ(first.rfind("ddhost " + command + ": ", 0), 0u) << first;
    }
    // Fragments are expanded as well, so "{dir}" matches the real folder path in the message.
    for (const char* part : c.expected)
        EXPECT_NE(first.find(Expand(part)), std::string::npos) << "'" << Expand(part) << "' in: " << first;
    // Nothing written: no output file, no temporary file beside it, the registry as it was.
    EXPECT_FALSE(fs::exists(dir_ / "dump.json"));
    // Any entry whose name contains ".tmp" anywhere fails, whatever its place in the name.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    // The folder that config, script, component and output cases point at must still be empty, so
    // no case wrote into it.
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    // The pipe must still be a named pipe; an output file written in its place would be a regular
    // file and fail here.
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));
    // Checked only when SetUp could make the device and its link.
    if (fs::exists(dir_ / "device-link")) {
        // symlink_status looks at the node itself, so the device must still be a character device
        // and not a file written in its place.
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir_ / "device")));
        // The link must still be a link; writing through it or replacing it would change one of
        // these two checks.
        EXPECT_TRUE(fs::is_symlink(dir_ / "device-link"));
    }
    if (fs::is_regular_file(registry_)) {
        // A damaged registry must read back byte for byte as it did before the run.
        EXPECT_EQ(Contents(registry_), registryBefore);
    }
}

// The generator names each test after its case; googletest accepts only letters, digits and
// underscores there, which every name in kCases keeps to.
INSTANTIATE_TEST_SUITE_P(Table, DdhostInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx
