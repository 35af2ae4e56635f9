// The commands that talk to a device: identify, command, upload, download, compare.
#pragma once

#include <iosfwd>

#include "hostapp/Commands.h"

namespace kvx::hostapp {

int IdentifyCommand(const Options& options, std::ostream& out);
int SendCommand(const Options& options, std::ostream& out);
int UploadCommand(const Options& options, std::ostream& out, std::ostream& err);
int DownloadCommand(const Options& options, std::ostream& out);
int CompareCommand(const Options& options, std::ostream& out);

}  // namespace kvx::hostapp
