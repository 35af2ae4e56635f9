// Ctrl-C and progress lines for ddhost's commands.
#include "ddhost/Terminal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>

namespace kvx::ddhost {

namespace {

// The signal handlers reach the watched cancel only through this pointer, because a handler
// receives nothing but the signal number; watch(true) points it at the cancel's flag.
std::atomic<bool>* gRequested = nullptr;

// Only sets the flag; the handler stays installed, so each further Ctrl-C sets it again unless
// SA_RESETHAND was given.
extern "C" void OnInterrupt(int) {
    if (gRequested != nullptr) gRequested->store(true);
}

// The first Ctrl-C only interrupts what waits (a prompt's read); the next one ends ddhost.
extern "C" void OnInterruptOnce(int) {
    // The default disposition is put back from inside the handler, before the flag is set, so
    // SIGINT's default action (ending the process) applies to the very next Ctrl-C.
    struct sigaction next {};
    next.sa_handler = SIG_DFL;
    sigaction(SIGINT, &next, nullptr);
    if (gRequested != nullptr) gRequested->store(true);
}

}  // namespace

// Nothing is installed here; the handler exists only between the caller's watch(true) and
// watch(false), which must come in that order and in pairs, since watch(false) restores whatever
// watch(true) saved.
void RouteInterrupt(hostapp::Cancel& cancel, Interruption kind) {
    // Shared so that every copy of the watch function saves and restores the same disposition.
    auto previous = std::make_shared<struct sigaction>();
    // Capturing the cancel by reference holds because watch is stored inside that same cancel.
    cancel.watch = [&cancel, kind, previous](bool on) {
        if (!on) {
            sigaction(SIGINT, previous.get(), nullptr);
            return;
        }
        // The pointer is set before the handler is installed, so a Ctrl-C that arrives right after
        // installation already finds the flag.
        gRequested = &cancel.requested;
        struct sigaction handler {};
        // No other signals are blocked while the handler runs; SIGINT itself stays blocked during
        // it, because SA_NODEFER is not set.
        sigemptyset(&handler.sa_mask);
        switch (kind) {
        case Interruption::StopReading:
            handler.sa_handler = OnInterrupt;
            // With SA_RESTART, a system call cut by the signal resumes instead of failing with
            // EINTR.
            handler.sa_flags = SA_RESTART;  // the reading goes on to its next parameter, then stops
            break;
        case Interruption::StopWatch:
            handler.sa_handler = OnInterrupt;
            // SA_RESETHAND also puts back the default action after this first delivery, so the
            // second Ctrl-C ends the process.
            handler.sa_flags = SA_RESETHAND;  // not restarted: a wait ends at once
            break;
        case Interruption::AbortPrompt:
            handler.sa_handler = OnInterruptOnce;
            handler.sa_flags = 0;  // no restart: the prompt's read returns and the user aborts
            break;
        }
        // The disposition in force before is saved into previous, for watch(false) to restore.
        sigaction(SIGINT, &handler, previous.get());
    };
}

// The three closures share one Lines object, so the begin, step and end callbacks must all come
// from the same call. Whether descriptor 2 is a terminal picks the style, not the stream passed
// in.
hostapp::Progress ProgressLines(std::ostream& err) {
    struct Lines {
        std::ostream& err;
        bool tty = ::isatty(2) == 1;
        std::chrono::steady_clock::time_point start{}, shown{};
    };
    auto lines = std::make_shared<Lines>(Lines{err});
    hostapp::Progress progress;
    // Resetting shown to the clock's epoch makes the first step draw at once, because now minus
    // the epoch is far over 100 ms.
    progress.begin = [lines](size_t) {
        lines->start = std::chrono::steady_clock::now();
        lines->shown = {};
    };
    progress.step = [lines](size_t done, size_t total) {
        // A terminal's line is redrawn at most ten times a second; otherwise a line per hundred.
        const auto now = std::chrono::steady_clock::now();
        // On a terminal, a step is skipped if the last drawing was under 100 ms ago. Otherwise
        // only multiples of 100 print: done=250 is skipped and done=300 prints. The final step
        // (done == total) always prints.
        if (lines->tty ? now - lines->shown < std::chrono::milliseconds(100) && done != total
                       : done % 100 != 0 && done != total)
            return;
        lines->shown = now;
        const double s = std::chrono::duration<double>(now - lines->start).count();
        // Worked example: 300 done after 6 s gives 50/s, and with 500 in total, 200/50 = 4 s left.
        // A zero elapsed time yields rate 0 instead of a division by zero.
        const double rate = s > 0 ? double(done) / s : 0;
        char line[128];
        std::snprintf(line, sizeof line, "%zu/%zu parameters, %.1f/s, %.0f s left", done, total, rate,
                      rate > 0 ? double(total - done) / rate : 0.0);
        // "\r" returns to the start of the line, and the trailing spaces cover the tail of a
        // longer line drawn before.
        if (lines->tty)
            lines->err << "\r" << line << "   " << std::flush;
        else
            lines->err << line << "\n";
    };
    // Ends the redrawn line so that later output starts on a fresh line.
    progress.end = [lines] {
        if (lines->tty) lines->err << "\n";
    };
    return progress;
}

std::string EndedInWords(const hostapp::PlantDevice& r) {
    switch (r.outcome) {
    case hostapp::Outcome::Done: return r.file.empty() ? "done" : "done, " + r.file;
    case hostapp::Outcome::Failed: return "failed: " + r.reason;
    case hostapp::Outcome::Stopped: return "stopped: " + r.reason;
    case hostapp::Outcome::Unreachable: return "unreachable: " + r.reason;
    case hostapp::Outcome::Misfit: return "not fitting: " + r.reason;
    }
    // Reached only for an outcome value outside the listed cases.
    return r.reason;
}

hostapp::PlantEvents PlantLines(std::ostream& err, std::vector<std::string> names) {
    struct Lines {
        std::ostream& err;
        std::vector<std::string> names, text;
        bool tty = ::isatty(2) == 1;
        std::vector<size_t> active;         // under way, in the order they started
        std::vector<std::string> finished;  // ended since the last drawing
        size_t drawn = 0, ended = 0;        // lines of active devices on the screen; devices ended
        std::chrono::steady_clock::time_point shown{};

        void Draw(bool now) {
            const auto at = std::chrono::steady_clock::now();
            if (!now && at - shown < std::chrono::milliseconds(100)) return;
            shown = at;
            // ESC[nF moves the cursor up n lines to their start and ESC[J clears to the end of the
            // screen. This erases the block of active lines, so finished lines are printed above
            // it and the active ones drawn again below.
            if (drawn > 0) err << "\x1b[" << drawn << "F\x1b[J";
            for (const std::string& line : finished) err << line << "\n";
            finished.clear();
            for (size_t i : active) err << text[i] << "\n";
            drawn = active.size();
            err << std::flush;
        }
    };
    // The names are copied twice: once as labels, and once as each device's initial text.
    auto lines = std::make_shared<Lines>(Lines{err, names, names});
    // With 5 devices, the third to end gets the prefix "[3/5] ".
    const auto count = [lines] {
        return "[" + std::to_string(lines->ended) + "/" + std::to_string(lines->names.size()) + "] ";
    };
    hostapp::PlantEvents events;
    events.start = [lines](size_t i) {
        if (!lines->tty) return;
        lines->active.push_back(i);
        lines->text[i] = lines->names[i] + ": connecting";
        lines->Draw(true);
    };
    events.step = [lines](size_t i, size_t done, size_t total) {
        if (!lines->tty) return;
        lines->text[i] = lines->names[i] + ": " + std::to_string(done) + "/" + std::to_string(total) + " parameters";
        lines->Draw(false);
    };
    // The count is raised before the line is built, so the first device to end shows [1/n]. The
    // non-terminal path prints only here.
    events.end = [lines, count](size_t i, const hostapp::PlantDevice& r) {
        ++lines->ended;
        const std::string line = count() + lines->names[i] + ": " + EndedInWords(r);
        if (!lines->tty) {
            lines->err << line << "\n" << std::flush;
            return;
        }
        // The device leaves the active block, and its final line moves to finished. The forced
        // Draw then leaves that line above the block for good.
        std::erase(lines->active, i);
        lines->finished.push_back(line);
        lines->Draw(true);
    };
    return events;
}

// An epoch value in shown means nothing has been said yet, so the first notice always passes. With
// notices at 0 s, 0.4 s and 1.2 s, the first and third are passed to say.
hostapp::Notice WaitLines(hostapp::Notice say) {
    auto shown = std::make_shared<std::chrono::steady_clock::time_point>();
    return [say = std::move(say), shown](const std::string& text) {
        const auto now = std::chrono::steady_clock::now();
        if (*shown != std::chrono::steady_clock::time_point{} && now - *shown < std::chrono::seconds(1)) return;
        *shown = now;
        say(text);
    };
}

}  // namespace kvx::ddhost
