// ddhost's commands: each turns its command line into a request of the host application, runs it
// and says how it ended as an exit status. Results go to standard output, messages to standard
// error; a failure the host application throws is reported by the caller (Cli.cpp).
#pragma once

#include "ddhost/Options.h"

namespace kvx::ddhost {

int InfoCommand(const Options& o);
int DumpCommand(const Options& o);
int MenuCommand(const Options& o);
int RunCommand(const Options& o);
int EditCommand(const Options& o);
int ListCommand(const Options& o);
int ProfileCommand(const Options& o);
int IdentifyCommand(const Options& o);
int ScanCommand(const Options& o);
int AuditLogCommand(const Options& o);
int StatusCommand(const Options& o);
int SendCommand(const Options& o);
int UploadCommand(const Options& o);
int DownloadCommand(const Options& o);
int CompareCommand(const Options& o);
int WatchCommand(const Options& o);
int ReportCommand(const Options& o);
int ServeCommand(const Options& o);
int HistoryCommand(const Options& o);
int ChangesCommand(const Options& o);
int DiffCommand(const Options& o);
int RestoreCommand(const Options& o);
int StoreCommand(const Options& o);
int RegisterCommand(const Options& o);
int UnregisterCommand(const Options& o);

}  // namespace kvx::ddhost
