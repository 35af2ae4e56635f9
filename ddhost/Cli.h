// ddhost's command line over the host application.
#pragma once

namespace kvx::ddhost {

// Parses the command line, runs the command and returns its exit status (see README).
int Main(int argc, char** argv);

}  // namespace kvx::ddhost
