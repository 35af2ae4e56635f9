// ddhost's command line: one table of the commands with their usage, help, options and positional
// limits, read by a small dispatcher; standard output that reports a failed write.
#include "ddhost/Cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ddhost/Commands.h"
#include "ddhost/Options.h"
#include "host/HostError.h"
#include "hostapp/Errors.h"
#include "hostapp/Requests.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"

namespace kvx::ddhost {

namespace {

using hostapp::InputError;

// The options a command takes, as sets.
enum OptionSet : unsigned {
    // Each set is one bit, so a command's options field ORs several of them, and AddOptions tests
    // each bit in turn to decide which options that command's CLI11 app registers.
    kConfig = 1u << 0,       // --config FILE..., --no-default
    kDevice = 1u << 1,       // --device URL, --poll, --address, --capture, --timeout, --psk, --keylog
    kJson = 1u << 2,         // --json
    kDownload = 1u << 3,     // --dry-run, --force
    kOut = 1u << 4,          // --out FILE
    // Read only beside kOut. Without kPlant, CLI11 itself requires --out. With kPlant (upload,
    // report), RunCommandLine accepts --out or --out-dir after parsing.
    kOutRequired = 1u << 5,  // and it must be given
    kInterval = 1u << 6,     // --interval S
    kWatch = 1u << 7,        // --csv, --count N
    kIcons = 1u << 8,        // --icons DIR
    kScript = 1u << 9,       // --script FILE
    kSave = 1u << 10,        // --save FILE
    kListen = 1u << 11,      // --listen HOST:PORT
    kLang = 1u << 12,        // --lang
    kMenu = 1u << 13,        // --offline, --all
    // kMenu and kListAll both register --all with different help. No entry in the table carries
    // both, so --all is never registered twice in one app.
    kListAll = 1u << 14,     // --all (the internal methods)
    kStore = 1u << 15,       // --store S, --user NAME
    kChanges = 1u << 16,     // --since DATE, --parameter NAME
    kAt = 1u << 17,          // --at AT
    // With kDevice it turns --device into a repeatable list. It also adds --out-dir, --jobs and
    // --scan, and makes CommandHelp print the 'Many devices' section.
    kPlant = 1u << 18,       // --device repeatable, --out-dir DIR, --jobs N
    // Registers its own --timeout and --psk into the same Given fields that kDevice uses. Scan,
    // the only kScan command, has no kDevice, so the two registrations never meet in one app.
    kScan = 1u << 19,        // --poll-range A-B, --jobs N, --timeout MS, --psk FILE
    kAsFound = 1u << 20,     // --as-found [AT]
    // Adds a --scan of its own for serve. No table entry has both kPlant and kPlantView, each of
    // which registers --scan.
    kPlantView = 1u << 21,   // --scan URL repeatable (serve's plant)
};

// One command: its name, usage and help as ddhost prints them, its options, how many positional
// arguments it takes, and what runs it.
struct Command {
    // Matched exactly against the first argument by Find. Printed in messages as 'ddhost NAME:
    // ...'.
    const char* name;
    // Printed by Usage and CommandHelp, and after every refused command line.
    const char* usage;
    // The help body CommandHelp prints. It is also given to CLI11 as the app's description.
    const char* text;
    // OptionSet bits ORed together.
    unsigned options;
    // Inclusive bounds on the positional arguments. maxArgs also caps what CLI11 collects. Both
    // bounds are checked again after the values following '--' are added.
    size_t minArgs, maxArgs;
    // Gets the filled Options. Its return value is the exit status, unless it throws; then
    // Dispatch turns the exception into a status.
    int (*run)(const Options&);
    // Help text for --out. It is null only for commands without kOut, where it is never read.
    const char* outHelp;  // what --out writes
};

// Usage lists the commands in this order. Find returns the first entry whose name matches, so a
// second entry with the same name could never be reached.
const Command kCommands[] = {
    {"info", "ddhost info [--component PATH] [--icons DIR]",
     "Prints who the device is (the identity answers), the menus behind the host's standard\n"
     "menu entries and the component's version block. --icons DIR writes the manufacturer and\n"
     "device icons as manufacturer.bmp and device.bmp into DIR.",
     kIcons, 0, 0, InfoCommand, nullptr},
    {"dump", "ddhost dump [--component PATH] [--config FILE]... [--no-default] [--device URL ...] [--out FILE]",
     "Writes the description dump (JSON): every item's attributes after one Compute call each,\n"
     "under the configuration's variable values (default: the component's own configuration).\n"
     "--device URL first reads the device's configuration (as upload does) and lays it over them.\n"
     "--out FILE writes it to FILE instead of standard output.",
     kConfig | kDevice | kOut, 0, 0, DumpCommand, "write the dump to this file"},
    {"menu",
     "ddhost menu [NAME] [--component PATH] [--config FILE]... [--no-default] [--lang en|de|fr|it|kt] [--offline] "
     "[--all] [--device URL ...]",
     "Shows the menu tree from root_menu (offline_root_menu with --offline, or the menu NAME):\n"
     "submenus as headings, variables with label, value, unit, access and validity, methods as\n"
     "runnable entries, in the chosen language. Items not valid in this configuration are left\n"
     "out; --all shows them, marked. With --device URL each variable shown is read from the\n"
     "device just before its line is drawn (only the variables shown are read).",
     kConfig | kDevice | kLang | kMenu, 0, 1, MenuCommand, nullptr},
    {"run",
     "ddhost run METHOD [--component PATH] [--config FILE]... [--no-default] [--script FILE] [--lang en|de|fr|it|kt] "
     "[--device URL ...] [--store S] [--user NAME]",
     "Runs one method. With --script FILE the script plays the user and the device and the\n"
     "method transcript (JSON) is printed; without it the method talks to you on the terminal.\n"
     "With --device URL the device's values are read first and the method's commands go to the\n"
     "device (the script then plays only the user).",
     kConfig | kDevice | kScript | kLang | kStore, 1, 1, RunCommand, nullptr},
    {"edit",
     "ddhost edit VAR VALUE [--component PATH] [--config FILE]... [--no-default] [--script FILE] [--save FILE] [--lang "
     "...] [--device URL ...] [--store S] [--user NAME]",
     "Edits a variable as a host would: its pre-edit methods, the new value, its post-edit\n"
     "methods; then shows what changed. With --device URL the device's values are read first,\n"
     "the methods' commands go to the device, and the changed values are written to it.",
     kConfig | kDevice | kScript | kSave | kLang | kStore, 2, 2, EditCommand, nullptr},
    {"list",
     "ddhost list [variables|menus|methods|commands] [TEXT] [--component PATH] [--config FILE]... [--no-default] "
     "[--lang ...] [--all]",
     "Lists the items by name with their label in the chosen language (variables with unit and\n"
     "access) and the menus that lead to them, all kinds or those named, only those whose name or\n"
     "label holds every word of TEXT (in any order, any case). Methods no menu offers and that the\n"
     "description runs from other methods and edits are internal: --all lists them apart.",
     kConfig | kLang | kListAll, 0, 2, ListCommand, nullptr},
    {"profile", "ddhost profile [--component PATH] [--config FILE]... [--no-default] --out FILE",
     "Writes the device profile (JSON) a simulated device starts from: identity, every command's\n"
     "fields in wire order with their response codes, the parameter arrays and every variable's\n"
     "type, bounds, entries, access, validity and value under the configuration.",
     kConfig | kOut | kOutRequired, 0, 0, ProfileCommand, "write the profile to this file"},
    {"identify", "ddhost identify --device URL [--poll N | --address LONG] [--capture FILE] [--json] [--lang ...]",
     "Asks the device for its identity (command 0; HART 5, 6 and 7 replies) and says whether this\n"
     "description fits it. Exit status 5 when it does not.",
     kConfig | kDevice | kJson | kLang, 0, 0, IdentifyCommand, nullptr},
    {"scan", "ddhost scan URL... [--json] [--poll-range A-B] [--jobs N] [--timeout MS] [--psk FILE] [--lang ...]",
     "Finds every device behind each URL: command 0 at the polling addresses (0-15 unless\n"
     "--poll-range says otherwise), the tag (command 20, or 13 for HART 5), and the sub-devices of\n"
     "an I/O system (commands 74 and 84, then command 0 through command 77). One line per device:\n"
     "how to reach it, its identity, tag, whether this description fits it and its health. Up to\n"
     "--jobs URLs at once. Exit status 4 when a URL could not be reached.",
     kConfig | kJson | kLang | kScan, 1, 1000, ScanCommand, nullptr},
    {"audit-log", "ddhost audit-log --device URL [--psk FILE] [--poll N | --address LONG] [--capture FILE] [--json]",
     "Reads the HART-IP device's audit log and lists its session records, newest first: the\n"
     "connect and disconnect time (UTC), the client's address and port, whether the session was\n"
     "secure and wrote anything, the configuration change counter at its start and end, and its\n"
     "message counts. For a device behind an I/O system (URL/CARD/CHANNEL), the I/O system's log.",
     kDevice | kJson, 0, 0, AuditLogCommand, nullptr},
    {"status",
     "ddhost status --device URL... [--scan URL]... [--out-dir DIR] [--jobs N] [--poll N | --address LONG] [--capture "
     "FILE] [--json] "
     "[--lang ...]",
     "Reads the device's health: its device status and command 48, each active condition with its\n"
     "text, source, help and NAMUR NE 107 category (F failure, C function check, S out of\n"
     "specification, M maintenance required), and the most severe as the device's category. A device\n"
     "this description does not fit gets the standard bits only. Exit status 0 whenever the status\n"
     "was read, whatever the health. Several --device URLs: see 'Many devices' below.",
     kConfig | kDevice | kJson | kLang | kPlant, 0, 0, StatusCommand, nullptr},
    {"command", "ddhost command N --device URL [FIELD=VALUE]... [--poll N | --address LONG] [--capture FILE] [--json]",
     "Sends command N of the description and shows the reply decoded by its layout: each field\n"
     "by label and name, with unit and entry text. Request fields are given as VARIABLE=VALUE\n"
     "(the value field of a parameter-access command as value=...). Commands above 48 only to a\n"
     "device this description fits.",
     kConfig | kDevice | kJson, 1, 256, SendCommand, nullptr},
    {"upload",
     "ddhost upload --device URL... [--scan URL]... (--out FILE | --out-dir DIR) [--jobs N] [--poll N | --address "
     "LONG] [--capture "
     "FILE] [--store S] [--user NAME]",
     "Reads every parameter valid in the device's configuration (the identity, tag, descriptor,\n"
     "date, message, final assembly number and each parameter of the access commands' arrays once)\n"
     "and writes them as a configuration file, only when the reading ended. --store S (default\n"
     "$KVX_STORE) records the configuration as a snapshot of the device's history (see history).\n"
     "Several --device URLs: see 'Many devices' below.",
     kConfig | kDevice | kOut | kOutRequired | kStore | kPlant, 0, 0, UploadCommand,
     "write the configuration to this file"},
    {"download",
     "ddhost download FILE --device URL [--dry-run] [--force] [--poll N | --address LONG] [--capture FILE] [--store S] "
     "[--user NAME]",
     "Writes the parameters of the configuration FILE that differ from the device, assignments and\n"
     "units first, and reads each back. Every value is checked before the first write; what the\n"
     "device does not take is listed with the reason. --dry-run lists what would be written.\n"
     "A file uploaded from another manufacturer or device type, or from a revision this description\n"
     "does not cover, is refused (exit status 5) unless --force. --store S records the values\n"
     "written and the device's configuration afterwards in its history.",
     kConfig | kDevice | kDownload | kStore, 1, 1, DownloadCommand, nullptr},
    {"compare", "ddhost compare A [B | --device URL]",
     "Lists the parameters whose values differ between two configuration files, or a file and a\n"
     "device. Exit status 0 when none differs, 1 when some do.",
     kConfig | kDevice, 1, 2, CompareCommand, nullptr},
    {"watch",
     "ddhost watch NAME... --device URL [--poll N | --address LONG] [--capture FILE] [--timeout MS] [--interval S] "
     "[--csv] [--count N] [--lang ...]",
     "Reads the named variables from the device every --interval seconds (default 1, at most\n"
     "3600) and shows them with the device's health (its NE 107 category and most severe\n"
     "condition): on a terminal a table of label, value and unit kept up to date in place, else a\n"
     "line per reading; --csv writes a header 'time,NAME,...,status' and a line per reading (UTC\n"
     "time with milliseconds, plain values, the category). Command 48 is read only when a reply\n"
     "says more status is available. A value the device refuses shows the meaning of its response\n"
     "code. Runs until Ctrl-C, or for --count N readings.",
     kDevice | kInterval | kWatch | kLang, 1, 256, WatchCommand, nullptr},
    {"report",
     "ddhost report (--device URL... [--scan URL]... [--poll N | --address LONG] [--capture FILE] [--timeout MS] "
     "[--jobs N] | "
     "[--config FILE]... [--no-default]) (--out FILE | --out-dir DIR) [--as-found [AT] [--store S] [--user NAME]] "
     "[--lang ...]",
     "Writes a printable HTML page: the device's identity, tag, descriptor, date and message, then\n"
     "every parameter valid in the configuration by menu (as 'ddhost menu' walks the tree), with\n"
     "its value and unit. The values are read from the device (as upload reads them, measured\n"
     "values once) or come from the configuration. The access codes are left out. A device's page\n"
     "shows its health too: the NE 107 category and each active condition, with the time read.\n"
     "With --device, --as-found [AT] puts beside each value as left its value in a snapshot of the\n"
     "store (AT: a snapshot id or a UTC date or time; none: the first snapshot of this connection,\n"
     "the earliest of the device's latest snapshots all by the same --user), the differences\n"
     "marked, the health at both times, who did the work, the versions of ddhost and of the\n"
     "description, and lines for a signature and a date. Several --device URLs: see 'Many devices'\n"
     "below.",
     kConfig | kDevice | kOut | kOutRequired | kLang | kPlant | kStore | kAsFound, 0, 0, ReportCommand,
     "write the page to this file"},
    {"serve",
     "ddhost serve [--component PATH] [--config FILE]... [--no-default] [--device URL [--poll N | --address LONG] "
     "[--timeout MS] [--interval S]] [--scan URL]... [--store S] [--listen HOST:PORT] [--lang en|de|fr|it]",
     "Serves the browser explorer: the menu tree and pages with values, units, access and\n"
     "validity, edits checked as ddhost edit checks them, and methods as dialogs; with --device\n"
     "also the device's identity and connection, upload, download, comparison with a file, and\n"
     "its dynamic values as they change (read every --interval seconds, default 1, at most\n"
     "3600). Prints the address to open, with this start's token,\n"
     "and serves until SIGINT or SIGTERM. --listen HOST:PORT (default 127.0.0.1:8080; port 0\n"
     "takes a free one); --lang is the page's first language. With --device and --store S\n"
     "(default $KVX_STORE) a History page shows the device's snapshots and changes kept in S and\n"
     "the differences between two of its snapshots; serve records nothing there. --scan URL\n"
     "(repeatable) adds a Plant page: every device found behind each URL as ddhost scan finds it\n"
     "(path, tag, identity, health, and whether the latest scan reached it), scanned at start and\n"
     "again every ten intervals (at least every 5 s); each device this description fits opens in\n"
     "the device view, in place of the one open before (with --device too, that one is open first).",
     kConfig | kDevice | kInterval | kListen | kLang | kStore | kPlantView, 0, 0, ServeCommand, nullptr},
    {"history", "ddhost history DEVICE [--store S] [--json]",
     "Lists the snapshots of a device's configuration the store holds (DEVICE: its tag, device id or\n"
     "long address), newest first: the time (UTC), who, the source (upload, download, edit, run,\n"
     "restore), the number of changes and the health, and 'unchanged' for a configuration equal to\n"
     "the one before it. --store S (default $KVX_STORE): an SQLite file or a postgresql:// URI.",
     kStore | kJson, 1, 1, HistoryCommand, nullptr},
    {"changes", "ddhost changes DEVICE [--store S] [--since DATE] [--parameter NAME] [--json] [--lang ...]",
     "Lists a device's recorded changes, newest first: the time (UTC), who, through what (the\n"
     "command or method), the parameter with its label and the old and new values with their units\n"
     "and entry texts; --since DATE (UTC, YYYY-MM-DD[THH:MM[:SS]]) and --parameter NAME narrow it.",
     kStore | kChanges | kJson | kLang, 1, 1, ChangesCommand, nullptr},
    {"diff", "ddhost diff DEVICE AT1 AT2 [--store S] [--lang ...]",
     "Lists the parameters that differ between two snapshots of a device, in menu order as compare\n"
     "prints them. AT: a snapshot id, or a UTC date or time (the last snapshot at or before it).\n"
     "Exit status 0 when none differs, 1 when some do.",
     kStore | kLang, 3, 3, DiffCommand, nullptr},
    {"restore",
     "ddhost restore DEVICE --at AT --device URL [--store S] [--dry-run] [--force] [--poll N | --address LONG]",
     "Downloads a snapshot of the store to the device as download writes a file (AT: a snapshot id,\n"
     "or a UTC date or time) and records the result as a snapshot of source restore.",
     kConfig | kDevice | kDownload | kStore | kAt, 1, 1, RestoreCommand, nullptr},
    {"store", "ddhost store check [--store S]",
     "Checks the store: every snapshot's and change's device and snapshot, every configuration\n"
     "held; prints the counts. Exit status 1 with the list when something is wrong.",
     kStore, 1, 1, StoreCommand, nullptr},
    {"register", "ddhost register [--component PATH]",
     "Registers the component's classes and type library in the registry file ($KVX_REGISTRY,\n"
     "default ~/.local/share/kvxhart/registry).",
     0, 0, 0, RegisterCommand, nullptr},
    {"unregister", "ddhost unregister [--component PATH]", "Removes the component's entries from the registry file.", 0,
     0, 0, UnregisterCommand, nullptr},
};

// A linear search of the table. Null for an unknown name, which Run reports. Main uses it to
// decide whether to name the command in its write error.
const Command* Find(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Lists every command's usage line. Run sends it to standard error for an empty or unknown command
// line, and to standard output when help is asked for.
void Usage(std::ostream& out) {
    out << "usage: ddhost COMMAND [options]\n\ncommands:\n";
    for (const Command& c : kCommands) out << "  " << c.usage << "\n";
    out << "\nThe component is loaded from --component PATH, else from the registry, else from the\n"
           "build folder. 'ddhost COMMAND --help' explains one command; 'ddhost --version' says\n"
           "which ddhost this is.\n";
}

// The first message of a command line CLI11 refused, in the words ddhost uses.
std::string Refusal(const CLI::ParseError& e, const std::vector<std::string>& args) {
    // CLI11's message is the raw material; each branch below keeps only the part ddhost wants to
    // show.
    const std::string what = e.what();
    // ExtrasError means CLI11 could not place some arguments. The loop starts at 1 because args[0]
    // is the command name. The first dash-led argument that the message contains is reported by
    // name, e.g. 'ddhost info --bogus' gives 'unknown option --bogus'.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        for (size_t i = 1; i < args.size(); ++i)
            if (args[i].starts_with("-") && what.find(args[i]) != std::string::npos) return "unknown option " + args[i];
        // No dash-led argument appeared in the message, so the extra must be a positional beyond
        // what expected(0, maxArgs) lets CLI11 take.
        return "too many arguments";
    }
    // An option given without its value. If the message had no colon, find returns npos and substr
    // keeps the whole message before ' needs a value'.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // "--config: 1 required TEXT missing"
        return what.substr(0, what.find(':')) + " needs a value";
    }
    // A check failed. Dropping everything up to the first ': ' leaves the check's own sentence,
    // such as the --interval and --lang messages written in AddOptions. Without ': ', the whole
    // message stays.
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
        size_t colon = what.find(": ");
        return colon == std::string::npos ? what : what.substr(colon + 2);
    }
    // Any other parse error passes through in CLI11's own words.
    return what;
}

// Runs one command, reporting what went wrong in one line with the command's exit status.
int Dispatch(const Command& command, const Options& o) {
    const std::string name = command.name;
    // Each handler prints one line on standard error and picks a status. C++ takes the first
    // handler that matches, so the std::exception handler last catches only what none of the named
    // kinds matched. An exception of none of these types leaves Dispatch.
    try {
        return command.run(o);
    } catch (const hostapp::DeviceUnreachable& e) {
        std::cerr << "ddhost " << name << ": " << e.what() << "\n";
        // Unreachable, mismatch, store and interrupt each get a status of their own, so a script
        // can tell these cases apart from a general failure.
        return kExitUnreachable;
    } catch (const hostapp::DeviceMismatch& e) {
        std::cerr << "ddhost " << name << ": " << e.what() << "\n";
        return kExitMismatch;
    } catch (const hostapp::StoreError& e) {
        std::cerr << "ddhost " << name << ": " << e.what() << "\n";
        return kExitStore;
    } catch (const hostapp::Interrupted& e) {
        std::cerr << "ddhost " << name << ": " << e.what() << "\n";
        return kExitAborted;
    } catch (const hostapp::ConfigError& e) {
        std::cerr << "ddhost " << name << ": bad configuration: " << e.what() << "\n";
        return kExitUsage;
    } catch (const InputError& e) {
        std::cerr << "ddhost " << name << ": " << e.what() << "\n";
        return kExitUsage;
    } catch (const HostError& e) {
        // A component that cannot be loaded or a damaged registry is the user's input to fix.
        if (e.source() == "loader" || e.source() == "registry") {
            // Only the registry case gets a prefix; a loader message is printed as it is.
            std::cerr << "ddhost " << name << ": " << (e.source() == "registry" ? "registry: " : "") << e.what()
                      << "\n";
            return kExitUsage;
        }
        // 16 bytes hold '0x', eight hex digits and the terminator. The cast prints the code as an
        // unsigned 32-bit value, so a negative code such as -1 appears as 0xFFFFFFFF, not with a
        // minus sign.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(e.code()));
        std::cerr << "ddhost " << name << ": error " << code << " from " << e.source() << ": " << e.what() << "\n";
        // Any other host error is a general failure, reported with its code and source.
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cerr << "ddhost " << name << ": " << e.what() << "\n";
        // The last resort: a general failure with the exception's text.
        return kExitFailure;
    }
}

// Standard output written with write(2), keeping the reason the first failed write gave: a full
// disk, a closed pipe or /dev/full must not pass for a written result.
class StdoutBuffer : public std::streambuf {
public:
    // The put area is the whole 8192-byte buffer. Characters collect there until it fills
    // (overflow) or the stream is flushed (sync).
    StdoutBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
    // The errno of the first failed write, or 0 while every write has succeeded. Main reads it
    // after the final flush.
    int error() const { return error_; }

protected:
    // Called when the put area is full. It drains the buffer, then stores c in the emptied buffer.
    // Returning eof after a failed drain tells std::cout that output failed.
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        // An eof argument asks only for a drain, with no character to store.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // not_eof gives a value other than eof even when c is eof, which is how overflow reports
        // success.
        return traits_type::not_eof(c);
    }
    // Flushing std::cout reaches this; a failed drain answers -1.
    int sync() override { return Drain() ? 0 : -1; }

private:
    // Writes the put area with as many write calls as needed: a short write advances p and loops
    // again. The first lasting error stops the loop and sticks, so no later write is tried.
    bool Drain() {
        for (const char* p = pbase(); error_ == 0 && p < pptr();) {
            const ssize_t n = ::write(STDOUT_FILENO, p, static_cast<size_t>(pptr() - p));
            // EINTR retries the same bytes. errno from any other failure, e.g. ENOSPC on a full
            // disk, is kept.
            if (n < 0 && errno != EINTR) error_ = errno;
            if (n > 0) p += n;
        }
        // Reset even after an error, so overflow always has room to store its character. Bytes not
        // written are dropped.
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0;
    }
    // 8192 bytes: output reaches the descriptor in chunks of at most this size, or at a flush.
    char buffer_[8192];
    int error_ = 0;
};

// The options given on the command line, where CLI11 puts them until they are known to be given.
struct Given {
    // Strings CLI11 writes into. Their values count only when the matching *Opt pointer below
    // shows the option was given.
    std::string out, icons, script, save, device, address, capture, psk, keylog, store, user, since, parameter, at,
        outDir, asFound;
    // The --device values when --device is repeatable (kPlant).
    std::vector<std::string> devices;
    // Copied into Options only when given, so the values Options already holds stand otherwise.
    unsigned timeout = 0, count = 0, jobs = 0;
    // The pointers returned by add_option. Each is null when the command's sets did not register
    // that option, and Set reads null as not given. kDevice or kScan fills timeoutOpt and pskOpt.
    CLI::Option *outOpt = nullptr, *iconsOpt = nullptr, *scriptOpt = nullptr, *saveOpt = nullptr, *deviceOpt = nullptr,
                *addressOpt = nullptr, *captureOpt = nullptr, *pollOpt = nullptr, *timeoutOpt = nullptr,
                *countOpt = nullptr, *pskOpt = nullptr, *keylogOpt = nullptr, *storeOpt = nullptr, *userOpt = nullptr,
                *sinceOpt = nullptr, *parameterOpt = nullptr, *atOpt = nullptr, *devicesOpt = nullptr,
                *outDirOpt = nullptr, *jobsOpt = nullptr, *asFoundOpt = nullptr;

    // True only for an option that exists and appeared on the line at least once.
    static bool Set(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

    // Copies what was given into `o`.
    void Into(Options& o) const {
        if (Set(outOpt)) o.out = out;
        if (Set(iconsOpt)) o.icons = icons;
        if (Set(scriptOpt)) o.script = script;
        if (Set(saveOpt)) o.save = save;
        if (Set(deviceOpt)) o.device = device;
        // With exactly one repeatable --device, o.device gets it too, so code that reads the
        // single device finds it. With two or more, o.device is left as it was.
        if (Set(devicesOpt)) {
            o.devices = devices;
            if (devices.size() == 1) o.device = devices.front();
        }
        if (Set(outDirOpt)) o.outDir = outDir;
        // This is kPlant's --jobs; scan's --jobs goes straight into o.scanJobs.
        if (Set(jobsOpt)) o.jobs = jobs;
        if (Set(addressOpt)) o.address = address;
        if (Set(captureOpt)) o.capture = capture;
        // The value is in milliseconds already; only the field's name differs.
        if (Set(timeoutOpt)) o.timeoutMs = timeout;
        if (Set(countOpt)) o.count = count;
        if (Set(pskOpt)) o.psk = psk;
        if (Set(keylogOpt)) o.keylog = keylog;
        if (Set(storeOpt)) o.store = store;
        if (Set(userOpt)) o.user = user;
        if (Set(sinceOpt)) o.since = since;
        if (Set(parameterOpt)) o.parameter = parameter;
        if (Set(atOpt)) o.at = at;
        // Given without AT, g.asFound is empty and o.asFound receives that empty string.
        if (Set(asFoundOpt)) o.asFound = asFound;
    }
};

// The options of `command` (its sets in the table), read into `o` and `given`.
void AddOptions(CLI::App& app, const Command& command, Options& o, Given& g) {
    const unsigned sets = command.options;
    // Every command takes --component, whatever its sets.
    app.add_option("--component", o.component, "the component module file");
    if (sets & kConfig) {
        // allow_extra_args(false) makes each --config take one file, so a second file needs a
        // second --config; the word after the file is left for the positionals.
        app.add_option("--config", o.configs, "a configuration file (JSON), laid over the default; repeatable")
            ->allow_extra_args(false);
        app.add_flag("--no-default", o.noDefault, "start from no values instead of the component's default");
    }
    if (sets & kDevice) {
        const char* deviceHelp =
            "the device: hartip://HOST[:PORT], hartip+tcp://HOST[:PORT], hartip+tls://HOST[:PORT], "
            "hartip+dtls://HOST[:PORT], serial:PATH[?rts=1]";
        // kPlant commands collect repeated --device values into a vector; the others keep one
        // string.
        if (sets & kPlant)
            g.devicesOpt = app.add_option("--device", g.devices, std::string(deviceHelp) + "; repeatable")
                               ->allow_extra_args(false);
        else
            g.deviceOpt = app.add_option("--device", g.device, deviceHelp);
        // --poll goes straight into o.poll. Its pointer is kept only so RunCommandLine can refuse
        // --poll together with --address. CLI::Range is inclusive: 0 and 63 pass, 64 is refused.
        g.pollOpt =
            app.add_option("--poll", o.poll, "the device's polling address (default 0)")->check(CLI::Range(0, 63));
        // Held in Given so that Into copies it only when given.
        g.addressOpt = app.add_option("--address", g.address, "the device's unique address (10 hex digits)");
        g.captureOpt = app.add_option("--capture", g.capture, "record the traffic in this pcap file");
        // 1 to 60000 inclusive. 0 or 60001 raises a ValidationError, which Refusal shortens.
        g.timeoutOpt = app.add_option("--timeout", g.timeout, "milliseconds to wait for each reply (default 1000)")
                           ->check(CLI::Range(1u, 60000u));
        g.pskOpt = app.add_option("--psk", g.psk,
                                  "the key file of a secure session: identity=ID and key=HEX (16-64 bytes), "
                                  "readable by its owner only");
        g.keylogOpt = app.add_option("--keylog", g.keylog,
                                     "append the secure session's secrets to this file (NSS key log) to decrypt a "
                                     "capture; off by default");
    }
    if (sets & kPlant) {
        g.outDirOpt = app.add_option("--out-dir", g.outDir, "write each device's file into this folder");
        // At least 1 and at most 1024 devices at once.
        g.jobsOpt = app.add_option("--jobs", g.jobs, "devices worked on at once (default: the number of cores)")
                        ->check(CLI::Range(1u, 1024u));
        // Fills the same o.scans as the kPlantView --scan below. allow_extra_args(false) again
        // means one URL per --scan.
        app.add_option("--scan", o.scans,
                       "work on every device found behind this URL that the description fits (as scan finds "
                       "them); repeatable")
            ->allow_extra_args(false);
    }
    if (sets & kPlantView)
        app.add_option("--scan", o.scans,
                       "list every device found behind this URL on the Plant page, to open one; repeatable")
            ->allow_extra_args(false);
    // A flag: present means true, with no value taken.
    if (sets & kJson) app.add_flag("--json", o.json, "the result as JSON");
    if (sets & kDownload) {
        app.add_flag("--dry-run", o.dryRun, "list what would be written, write nothing");
        app.add_flag("--force", o.force, "write a file uploaded from another kind of device or revision too");
    }
    // Under kPlant, --out-dir can stand in for --out. So only commands without kPlant get CLI11's
    // requirement; RunCommandLine checks the kPlant case after parsing.
    if (sets & kOut) {
        g.outOpt = app.add_option("--out", g.out, command.outHelp);
        if ((sets & kOutRequired) && !(sets & kPlant)) g.outOpt->required();
    }
    // CLI11 stores the value in o.interval once the check passes.
    if (sets & kInterval)
        app.add_option("--interval", o.interval, "seconds from one reading to the next (default 1)")
            ->check(CLI::Validator(
                [](std::string& v) -> std::string {
                    char* end = nullptr;
                    const double s = std::strtod(v.c_str(), &end);
                    // strtod must use the whole text, and the number must be above 0 and at most
                    // kMaxWatchInterval. '0.5' passes; '0', '1s' (end stops at 's') and '' (end
                    // equals the start) are refused.
                    return end != v.c_str() && *end == '\0' && s > 0 && s <= hostapp::kMaxWatchInterval
                               ? ""
                               : "--interval takes seconds above 0 and up to 3600, not " + v;
                },
                "S"));
    if (sets & kWatch) {
        app.add_flag("--csv", o.csv, "a CSV header and a line per reading");
        // At least one reading and at most 1000000000.
        g.countOpt =
            app.add_option("--count", g.count, "end after this many readings")->check(CLI::Range(1u, 1000000000u));
    }
    if (sets & kIcons) g.iconsOpt = app.add_option("--icons", g.icons, "write the icons into this folder");
    if (sets & kScript) g.scriptOpt = app.add_option("--script", g.script, "a method script (JSON)");
    if (sets & kSave) g.saveOpt = app.add_option("--save", g.save, "write the configuration after the edit to FILE");
    // Stored as given; its form is not checked here.
    if (sets & kListen) app.add_option("--listen", o.listen, "HOST:PORT to serve on (port 0: a free one)");
    if (sets & kLang)
        app.add_option("--lang", o.lang, "the language of texts")
            ->check(CLI::Validator(
                [](std::string& v) -> std::string {
                    // Exactly one of five codes, compared case-sensitively, so 'EN' is refused.
                    return v == "en" || v == "de" || v == "fr" || v == "it" || v == "kt"
                               ? ""
                               : "--lang takes en, de, fr, it or kt";
                },
                "en|de|fr|it|kt"));
    if (sets & kMenu) {
        app.add_flag("--offline", o.offline, "start from the offline root menu");
        app.add_flag("--all", o.all, "also the items not valid in this configuration, marked");
    }
    // The same name as kMenu's --all, with help that fits list.
    if (sets & kListAll) app.add_flag("--all", o.all, "also the internal methods");
    if (sets & kStore) {
        g.storeOpt = app.add_option("--store", g.store,
                                    "the configuration history store: an SQLite file or a postgresql:// URI "
                                    "(default $KVX_STORE)");
        // Given only when typed; otherwise o.user keeps whatever Options holds.
        g.userOpt = app.add_option("--user", g.user,
                                   "who does the work, as the store records it (default: the "
                                   "login name)");
    }
    if (sets & kChanges) {
        g.sinceOpt = app.add_option("--since", g.since, "the changes from this UTC date or time on");
        g.parameterOpt = app.add_option("--parameter", g.parameter, "the changes of this parameter");
    }
    // expected(0, 1) lets --as-found stand alone or take one value. Alone, its pointer still
    // counts once, so Into copies the empty g.asFound.
    if (sets & kAsFound)
        g.asFoundOpt = app.add_option("--as-found", g.asFound,
                                      "beside the values as left, those of a snapshot of the store: its id or a UTC "
                                      "date or time (none given: the first of this connection)")
                           ->expected(0, 1);
    // CLI11 itself refuses restore, the only kAt command, without --at.
    if (sets & kAt) g.atOpt = app.add_option("--at", g.at, "the snapshot: its id, or a UTC date or time")->required();
    if (sets & kScan) {
        app.add_option("--poll-range", o.pollRange, "the polling addresses to ask, A-B (default 0-15)");
        // Scan's own --jobs, 1 to 256, written straight into Options.
        app.add_option("--jobs", o.scanJobs, "URLs scanned at once (default: the number of cores)")
            ->check(CLI::Range(1u, 256u));
        // The same Given fields as kDevice's --timeout and --psk, with help in scan's words.
        g.timeoutOpt = app.add_option("--timeout", g.timeout, "milliseconds to wait for each reply (default 300)")
                           ->check(CLI::Range(1u, 60000u));
        g.pskOpt = app.add_option("--psk", g.psk, "the key file of secure URLs: identity=ID and key=HEX");
    }
    // Every positional lands in o.positional. More than maxArgs makes CLI11 throw an ExtrasError.
    // Too few is caught only after parsing, once the dashed values have been added.
    app.add_option("args", o.positional, "")->expected(0, static_cast<int>(command.maxArgs));
}

// The arguments after the command's name in the order CLI11 takes them, and apart the values
// after "--" that start with a dash ("-1", "-0.5"): the options may go on after them
// (`ddhost edit VAR -- -1 --device URL`).
std::pair<std::vector<std::string>, std::vector<std::string>> SplitDashedValues(const std::vector<std::string>& args) {
    std::vector<std::string> rest, dashed;
    // A dashed value has at least two characters, a '-' first and then a digit or '.': '-1',
    // '-0.5' and '-.5' count; '-x' and a lone '-' do not. Out-of-range indexes count as no value.
    const auto isDashedValue = [&](size_t at) {
        return at < args.size() && args[at].size() > 1 && args[at][0] == '-' &&
               (std::isdigit(static_cast<unsigned char>(args[at][1])) != 0 || args[at][1] == '.');
    };
    // Starts at 1: args[0] is the command name, which CLI11 is not given.
    for (size_t i = 1; i < args.size(); ++i) {
        // A '--' followed by dashed values is dropped, and those values go to dashed. E.g. 'edit
        // VAR -- -1 --device URL' gives rest 'VAR --device URL' and dashed '-1'. A '--' not
        // followed by a dashed value stays in rest for CLI11.
        if (args[i] == "--" && isDashedValue(i + 1)) {
            while (isDashedValue(i + 1)) dashed.push_back(args[++i]);
            continue;
        }
        rest.push_back(args[i]);
    }
    std::reverse(rest.begin(), rest.end());  // CLI11 takes its arguments last first
    return {rest, dashed};
}

// Prints the usage line and text from the table. kPlant commands (status, upload, report) also get
// the 'Many devices' section their text points to.
void CommandHelp(const Command& command) {
    std::cout << "usage: " << command.usage << "\n\n" << command.text << "\n";
    if (command.options & kPlant)
        std::cout << "\nMany devices: --device repeated works on every device named, up to --jobs N at once\n"
                     "(default: the number of cores), one at a time on each line (the same transport, host\n"
                     "and port, or serial device). Each device has a progress line on standard error, then its\n"
                     "result and a summary follow, and the devices that failed with the reason (exit status 1).\n"
                     "--out-dir DIR writes each device's file into DIR, named TAG_DEVICEID (other characters\n"
                     "of the tag as '_', a second file of the same name with _2).\n"
                     "--scan URL (repeatable, beside --device or instead) works on every device found behind URL\n"
                     "that the description fits, as `ddhost scan URL` lists them: a device on a multidrop line by\n"
                     "URL and its polling address, a sub-device of an I/O system by URL/CARD/CHANNEL. The\n"
                     "sub-devices of one I/O system are one line: they share its HART-IP session, one\n"
                     "transaction at a time. A URL not reached is listed with the devices not done.\n";
}

// Reads one command's line and runs it.
int RunCommandLine(const Command& command, const std::vector<std::string>& args) {
    // A fresh CLI11 app per run, named 'ddhost NAME'. It knows only the options this command's
    // sets register.
    CLI::App app(command.text, std::string("ddhost ") + command.name);
    app.set_help_flag();  // help is answered below, in ddhost's own words
    // -h/--help is an ordinary flag, so CLI11 records it instead of answering on its own.
    bool help = false;
    app.add_flag("-h,--help", help, "this help");
    Options o;
    o.command = command.name;
    Given given;
    AddOptions(app, command, o, given);
    // rest goes to CLI11. dashed joins the positionals only after parsing, so CLI11 never reads
    // '-1' as an option.
    auto [rest, dashed] = SplitDashedValues(args);
    try {
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        // A help request wins over a refusal. A line that asks for help but lacks profile's
        // required --out still prints help and ends OK.
        if (help) {
            CommandHelp(command);
            return kExitOk;
        }
        // Refusal gets the full args, command name included, to match unknown options against.
        std::cerr << "ddhost " << command.name << ": " << Refusal(e, args) << "\n"
                  << "usage: " << command.usage << "\n";
        return kExitUsage;
    }
    // Help given without any parse error also ends here, before the positional count is checked.
    if (help) {
        CommandHelp(command);
        return kExitOk;
    }
    // Dashed values follow the positionals CLI11 collected, so 'edit VAR -- -1' yields VAR, then
    // -1.
    o.positional.insert(o.positional.end(), dashed.begin(), dashed.end());
    // The dashed values count too. E.g. 'edit VAR' alone has 1 < minArgs 2 and is refused, while
    // 'edit VAR -- -1' has 2 and passes.
    if (o.positional.size() < command.minArgs || o.positional.size() > command.maxArgs) {
        std::cerr << "usage: " << command.usage << "\n";
        return kExitUsage;
    }
    // This is the only requirement on --out for upload and report; either --out or --out-dir
    // satisfies it.
    if ((command.options & kPlant) && (command.options & kOutRequired) && !Given::Set(given.outOpt) &&
        !Given::Set(given.outDirOpt)) {
        std::cerr << "ddhost " << command.name << ": --out is required\n"
                  << "usage: " << command.usage << "\n";
        return kExitUsage;
    }
    // Into runs only after every check above passes. The --poll/--address check below reads only
    // the pointers.
    given.Into(o);
    // Both pointers exist only with kDevice; for other commands Set is false and the check passes.
    if (Given::Set(given.addressOpt) && Given::Set(given.pollOpt)) {
        std::cerr << "ddhost " << command.name << ": --poll and --address pick the device two ways; give one\n";
        return kExitUsage;
    }
    // Only a line that passed every check reaches the command.
    return Dispatch(command, o);
}

// args[0] is the word after the program's path. Global help and --version are recognized only
// there, so 'ddhost info --version' is parsed by info, which has no --version.
int Run(const std::vector<std::string>& args) {
    // 'ddhost' alone prints the list of commands and ends with the usage status.
    if (args.empty()) {
        Usage(std::cerr);
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        Usage(std::cout);
        return kExitOk;
    }
    if (args[0] == "--version") {
        std::cout << "ddhost " << KVX_VERSION << "\n";
        return kExitOk;
    }
    // Any other first word must name a command in the table.
    const Command* command = Find(args[0]);
    if (command == nullptr) {
        std::cerr << "ddhost: unknown command '" << args[0] << "'\n";
        Usage(std::cerr);
        return kExitUsage;
    }
    // args still starts with the command name; SplitDashedValues skips it and Refusal matches from
    // index 1.
    return RunCommandLine(*command, args);
}

}  // namespace

int Main(int argc, char** argv) {
    // argv[0], the program's path, is left out.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Lives on Main's stack for the whole run. Restore is declared after buffer, so it is
    // destroyed first and gives std::cout its previous buffer back before buffer goes away.
    StdoutBuffer buffer;
    struct Restore {
        std::streambuf* previous;
        ~Restore() { std::cout.rdbuf(previous); }
    } restore{std::cout.rdbuf(&buffer)};
    // Warnings that belong to no one command (a damaged registry passed over, a transport's).
    hostapp::SetWarnings([](const std::string& text) { std::cerr << "ddhost: " << text << "\n"; });
    // Every write to std::cout during the run goes through buffer.
    int status = Run(args);
    // The final flush drains whatever buffer still holds, so an error on the last bytes is
    // recorded before the check below.
    std::cout.flush();
    // Only a run that would otherwise succeed becomes a failure. E.g. 'ddhost dump > /dev/full'
    // ends OK inside the command, but its output was never written, so Main reports it.
    if (buffer.error() != 0 && status == kExitOk) {
        // A command that failed has said so already; one that succeeded has not delivered its result.
        const bool known = !args.empty() && Find(args[0]) != nullptr;
        std::cerr << "ddhost" << (known ? " " + args[0] : "")
                  << ": cannot write the output: " << std::strerror(buffer.error()) << "\n";
        status = kExitFailure;
    }
    // The command's status, unless the output could not be written.
    return status;
}

}  // namespace kvx::ddhost
