// Output files written whole, beside the file they replace (the writer is comm/File.h).
#include "hostapp/files/OutputFile.h"

#include "comm/File.h"
#include "hostapp/Errors.h"

namespace kvx::hostapp {

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    if (const auto failure = comm::WriteFileAtomically(path, bytes))
        throw InputError("cannot write the output file " + path + ": " + failure->reason);
}

}  // namespace kvx::hostapp
