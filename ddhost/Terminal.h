// What ddhost does for a person at a terminal: Ctrl-C routed to the work that can stop, and the
// progress of a long reading on standard error.
#pragma once

#include <iosfwd>

#include "hostapp/Requests.h"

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

// The wait for a busy or delayed answer through `say`: the first notice, then at most one a second.
hostapp::Notice WaitLines(hostapp::Notice say);

}  // namespace kvx::ddhost
