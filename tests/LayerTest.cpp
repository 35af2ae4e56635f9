// The layers' include direction: each folder may include only its own headers and those of the
// layers below it. The build enforces it through each target's include folder; this test checks
// every source file, including what the build would not notice (a relative "../" path, or a
// header that a target happens to get from a library it links).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {
namespace {

namespace fs = std::filesystem;

// One row of the layer table. Files under `folder` may include headers only from the folders in
// `mayInclude`. When several rows contain a file, the row with the longest folder applies to it.
struct Layer {
    std::string_view folder;
    std::vector<std::string_view> mayInclude;  // folders (a folder covers its subfolders)
};

// clang-format off
const Layer kLayers[] = {
    {"host",             {"host"}},
    {"frame",            {"host", "frame", "catalogue", "resources"}},
    {"catalogue",        {"host", "frame", "catalogue", "resources"}},
    {"resources",        {"host", "frame", "catalogue", "resources"}},
    {"refhost/model",    {"host", "refhost/model"}},
    {"refhost/methods",  {"host", "refhost/model", "refhost/methods"}},
    {"refhost/platform", {"host", "refhost/platform", "comm"}},
    {"hostapp",          {"host", "refhost", "hostapp", "profile", "comm"}},
    {"ddhost",           {"host", "hostapp", "web", "ddhost", "comm"}},
    {"web",              {"host", "hostapp", "web", "comm"}},
    {"profile",          {"comm", "profile"}},
    {"comm",             {"comm"}},
    {"sim",              {"comm", "profile", "sim"}},
};
// clang-format on

// Folders of ours outside the layers that an include path can name.
const std::string_view kOtherFolders[] = {"tests", "bench", "fuzz"};

// A prefix alone is not enough: the character after it must be '/'. So "host/Variant.h" is within
// "host", but "hostapp/x.h" is not, and neither is "hosting".
bool Within(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Keeps the longest containing folder. "refhost/model/Objects.cpp" maps to the refhost/model row.
// A file under no row, such as "refhost/Other.cpp" (no row is plain "refhost"), gives nullptr.
const Layer* LayerOf(std::string_view file) {
    const Layer* best = nullptr;
    for (const Layer& l : kLayers)
        if (Within(file, l.folder) && (best == nullptr || l.folder.size() > best->folder.size())) best = &l;
    return best;
}

// Every include under `root` that points the wrong way, as "file:line: ...".
std::vector<std::string> WrongIncludes(const fs::path& root) {
    // Captures the path between <> or quotes and allows spaces around '#'. A line such as "//
    // #include <x>" does not match, because only whitespace may come before '#'.
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    std::vector<std::string> wrong;
    for (const Layer& layer : kLayers) {
        const fs::path folder = root / layer.folder;
        // An absent layer folder is skipped. This lets the planted tests build a tree that holds a
        // single file.
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            // Only .h, .cpp and .hpp files are read. Other files under a layer folder are never
            // checked.
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp")) continue;
            // The path is made relative to root with forward slashes, so it compares directly with
            // the table's folder strings.
            const std::string file = fs::relative(entry.path(), root).generic_string();
            if (LayerOf(file) != &layer) continue;  // a sublayer's file is checked against its own rules
            std::ifstream in(entry.path());
            int number = 0;
            for (std::string line; std::getline(in, line);) {
                ++number;
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string target = m[1];
                auto report = [&](const std::string& why) {
                    wrong.push_back(file + ":" + std::to_string(number) + ": " + target + ": " + why);
                };
                // Any ".." in the path is reported. The continue makes sure the include is
                // reported once and not judged again against the layer's list.
                if (target.find("..") != std::string::npos) {
                    report("reaches out by a relative path");
                    continue;
                }
                bool ours = false;
                // Only the first component of each row's folder is taken, so "refhost/model" makes
                // the whole "refhost" tree ours. "asio.hpp" and a bare "Cli.h" match no folder of
                // ours and are not judged.
                for (const Layer& l : kLayers) ours = ours || Within(target, l.folder.substr(0, l.folder.find('/')));
                for (auto f : kOtherFolders) ours = ours || Within(target, f);
                if (!ours) continue;  // a library header, or one beside the including file
                bool allowed = false;
                // With the same Within rule, a "refhost" entry (as in hostapp's list) admits every
                // refhost subfolder. For example, catalogue including "refhost/model/Objects.h" is
                // ours but matches none of host, frame, catalogue or resources, so it is reported.
                for (auto f : layer.mayInclude) allowed = allowed || Within(target, f);
                if (!allowed) report("layer " + std::string(layer.folder) + " may not include it");
            }
        }
    }
    // One entry per offending include, in directory iteration order. The result is empty when
    // every include points the allowed way.
    return wrong;
}

TEST(Layers, EveryIncludePointsDownward) {
    // Every offending include is joined into the failure message, so one run lists them all.
    const std::vector<std::string> wrong = WrongIncludes(KVX_SOURCE_DIR);
    std::string list;
    for (const auto& w : wrong) list += w + "\n";
    EXPECT_TRUE(wrong.empty()) << list;
}

// The check itself, on a small tree: each planted include is found, the allowed ones are not.
TEST(Layers, PlantedWrongIncludesAreFound) {
    // One planted file: its path under the scratch root, the single include line it holds, and
    // whether exactly one report is expected.
    struct Case {
        const char* file;
        const char* include;
        bool wrong;
    };
    const Case cases[] = {
        {"catalogue/variables/Rows.h", "#include \"refhost/model/Objects.h\"", true},
        {"ddhost/Cli.cpp", "#include \"resources/Resources.h\"", true},
        {"comm/Frame.h", "#include \"host/Variant.h\"", true},
        {"comm/Frame.cpp", "#include <hostapp/session/Session.h>", true},
        {"refhost/model/Objects.cpp", "#include \"refhost/methods/MethodRuntime.h\"", true},
        {"frame/Module.cpp", "#include \"../refhost/platform/Module.h\"", true},
        {"sim/Device.cpp", "#include \"hostapp/session/Session.h\"", true},
        {"profile/Codec.cpp", "#include \"hostapp/device/Wire.h\"", true},
        {"profile/Profile.cpp", "#include \"sim/Device.h\"", true},
        {"comm/Frame.cpp", "#include \"profile/Codec.h\"", true},
        {"web/Server.cpp", "#include \"refhost/model/Objects.h\"", true},
        {"ddhost/Cli.cpp", "#include \"refhost/platform/Module.h\"", true},
        {"host/Model.h", "#include \"catalogue/Rules.h\"", true},
        {"profile/Profile.h", "#include \"hostapp/session/Session.h\"", true},
        {"hostapp/session/Session.cpp", "#include \"refhost/platform/Module.h\"", false},
        {"frame/Module.cpp", "#include \"catalogue/HostDefaults.h\"", false},
        {"catalogue/Modules.h", "#include \"catalogue/Rules.h\"", false},
        {"sim/Device.cpp", "#include \"comm/Frame.h\"", false},
        {"sim/Device.cpp", "#include \"profile/Codec.h\"", false},
        {"hostapp/device/Wire.cpp", "#include \"profile/Codec.h\"", false},
        {"profile/Codec.cpp", "#include \"comm/Encoding.h\"", false},
        {"comm/Frame.cpp", "#include <asio.hpp>", false},
        {"ddhost/Cli.cpp", "#include \"Cli.h\"", false},
    };
    // The scratch tree is named after the run's random seed.
    const fs::path root =
        fs::temp_directory_path() / ("kvx-layers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    for (const Case& c : cases) {
        // Each case starts from an empty tree, so only its own planted file is checked.
        fs::remove_all(root);
        fs::create_directories((root / c.file).parent_path());
        std::ofstream(root / c.file) << "// planted\n" << c.include << "\n";
        const std::vector<std::string> wrong = WrongIncludes(root);
        // A wrong case must give exactly one report and an allowed case none. A report from
        // elsewhere in the tree would break the count.
        EXPECT_EQ(wrong.size(), c.wrong ? 1u : 0u) << c.file << ": " << c.include;
        if (c.wrong && wrong.size() == 1) {
            // rfind at position 0 returning 0 means the report begins with "file:2: ".
            EXPECT_EQ(wrong[0].rfind(std::string(c.file) + ":2: ", 0), 0u) << wrong[0];
        }
    }
    // The scratch tree is removed after the last case.
    fs::remove_all(root);
}

// The host application is a library: the command line, the terminal, signals and ddhost's name
// are the front end's. Each row: what may not appear in a file under `folder`, and why.
struct Forbidden {
    std::string_view folder;
    // Searched anywhere in a line, so a match inside a comment or a string counts too. The planted
    // "// ddhost menu" case shows this.
    std::regex pattern;
    std::string_view why;
};

// The rows are built once, on the first call, and reused by every later scan.
const std::vector<Forbidden>& FrontEndOnly() {
    // The last row matches a quote directly before ddhost or ddhost followed by a space. A message
    // such as "ddhost upload: ..." is caught, while an include of "ddhost/..." is left to the
    // second row.
    static const std::vector<Forbidden> rows = {
        {"hostapp", std::regex(R"(#\s*include\s*[<"]CLI/)"), "includes CLI11"},
        {"hostapp", std::regex(R"(#\s*include\s*[<"]ddhost/)"), "includes ddhost/"},
        {"hostapp", std::regex(R"(\bisatty\s*\()"), "asks whether it writes to a terminal"},
        {"hostapp", std::regex(R"(\bsigaction\b|\bsignal\s*\()"), "installs a signal handler"},
        {"hostapp", std::regex(R"("ddhost|ddhost )"), "names ddhost"},
    };
    return rows;
}

// Each row scans its own folder separately. A line that matches several rows is therefore reported
// once per row.
std::vector<std::string> FrontEndUses(const fs::path& root) {
    std::vector<std::string> found;
    for (const Forbidden& row : FrontEndOnly()) {
        const fs::path folder = root / row.folder;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            // Unlike WrongIncludes, .hpp files are not scanned here.
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            std::ifstream in(entry.path());
            int number = 0;
            for (std::string line; std::getline(in, line);) {
                ++number;
                if (std::regex_search(line, row.pattern))
                    found.push_back(fs::relative(entry.path(), root).generic_string() + ":" + std::to_string(number) +
                                    ": " + std::string(row.why));
            }
        }
    }
    return found;
}

TEST(Layers, HostApplicationKnowsNoCommandLine) {
    // Every forbidden use found is listed in the failure message.
    const std::vector<std::string> found = FrontEndUses(KVX_SOURCE_DIR);
    std::string list;
    for (const auto& f : found) list += f + "\n";
    EXPECT_TRUE(found.empty()) << list;
}

// The check itself: each planted line is found, the allowed ones are not.
TEST(Layers, PlantedFrontEndUsesAreFound) {
    // One planted file: its path, the single line written after a comment line, and whether any
    // report is expected.
    struct Case {
        const char* file;
        const char* line;
        bool found;
    };
    const Case cases[] = {
        {"hostapp/device/Live.cpp", "#include <CLI/CLI.hpp>", true},
        {"hostapp/session/Commands.h", "#include \"ddhost/Options.h\"", true},
        {"hostapp/device/Watch.cpp", "    const bool tty = ::isatty(STDOUT_FILENO) == 1;", true},
        {"hostapp/device/Live.cpp", "    auto previous = std::signal(SIGINT, OnInterrupt);", true},
        {"hostapp/session/MethodRun.cpp", "        sigaction(SIGINT, &on, &before_);", true},
        {"hostapp/device/Live.cpp", "        std::cerr << \"ddhost upload: \" << why << \"\\n\";", true},
        {"hostapp/session/MenuView.cpp", "// ddhost menu: the tree", true},
        {"hostapp/device/Live.cpp", "    if (cancel.requested()) throw Interrupted(\"interrupted\");", false},
        {"hostapp/device/Watch.cpp", "    ::nanosleep(&ts, nullptr);  // a signal ends it early", false},
        {"ddhost/Terminal.cpp", "    sigaction(SIGINT, &handler, previous.get());", false},
    };
    // The scratch tree is named after the run's random seed.
    const fs::path root = fs::temp_directory_path() /
                          ("kvx-front-end-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    for (const Case& c : cases) {
        // Each case starts from an empty tree, so earlier planted files cannot produce a report.
        fs::remove_all(root);
        fs::create_directories((root / c.file).parent_path());
        std::ofstream(root / c.file) << "// planted\n" << c.line << "\n";
        // Only whether something was found is checked, not the count or the line number. The
        // ddhost/Terminal.cpp case must give nothing because no row covers ddhost.
        EXPECT_EQ(!FrontEndUses(root).empty(), c.found) << c.file << ": " << c.line;
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace kvx
