// The errors the host application reports to its callers, each a kind a front end tells apart
// (the command line gives each its own exit status).
#pragma once

#include <stdexcept>

namespace kvx::hostapp {

// Input that the user got wrong: an unknown item name, an unreadable file, a bad value.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Work the user stopped (through a Cancel) before it ended; nothing was written.
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A device that could not be reached or stopped answering: the message names the URL, the
// address and what was tried.
class DeviceUnreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A device that answered but that this description does not fit.
class DeviceMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A configuration history store that cannot be opened, read or written, or that is of a newer
// schema than this program knows (left as it is): the message names the store and the reason.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kvx::hostapp
