// ddhost menu: the menu tree as a person reads it.
#include <iostream>

#include "ddhost/Cli.h"

namespace kvx::ddhost {

int MenuCommand(const Options&, std::ostream&, std::istream&) {
    std::cerr << "ddhost menu: not available yet\n";
    return kExitFailure;
}

}  // namespace kvx::ddhost
