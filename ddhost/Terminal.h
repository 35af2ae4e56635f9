// What ddhost does for a person at a terminal: Ctrl-C routed to the work that can stop, and the
// progress of a long reading on standard error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "hostapp/Requests.h"
#include "hostapp/plant/Plant.h"

namespace kvx::ddhost {

// What Ctrl-C does while a cancel is watched.
enum class Interruption {
    StopReading,  // a reading of the device ends (interrupted, nothing written); Ctrl-C again does too
    StopWatch,    // a watch ends after the reading under way; a second Ctrl-C ends ddhost at once
    AbortPrompt,  // a method at the terminal is aborted at its prompt; a second Ctrl-C ends ddhost
};

// Makes Ctrl-C ask `cancel` to stop, in the way `kind` says, while it is watched; before and
// after, Ctrl-C does what it did.
void RouteInterrupt(hostapp::Cancel& cancel, Interruption kind);

// Progress of a reading on `err`: a line kept up to date on a terminal (at most ten times a
// second), else a line per hundred parameters and the last.
hostapp::Progress ProgressLines(std::ostream& err);

// Progress of many devices on `err`, a line per device by its name in `names`: on a terminal the
// lines of the devices under way kept up to date in place (at most ten times a second) above
// nothing else, each left as its device's last word when it ends; else a line as each device ends.
hostapp::PlantEvents PlantLines(std::ostream& err, std::vector<std::string> names);

// "done", "failed: REASON", ...: how a device's work ended, in a few words.
std::string EndedInWords(const hostapp::PlantDevice& result);
// The wait for a busy or delayed answer through `say`: the first notice, then at most one a second.
hostapp::Notice WaitLines(hostapp::Notice say);

}  // namespace kvx::ddhost
