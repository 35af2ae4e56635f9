// ddhost run and ddhost edit: running methods against the reference host.
#include <iostream>

#include "ddhost/Cli.h"

namespace kvx::ddhost {

int RunCommand(const Options&, std::ostream&, std::istream&) {
    std::cerr << "ddhost run: not available yet\n";
    return kExitFailure;
}

int EditCommand(const Options&, std::ostream&, std::istream&) {
    std::cerr << "ddhost edit: not available yet\n";
    return kExitFailure;
}

}  // namespace kvx::ddhost
