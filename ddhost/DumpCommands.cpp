// The commands, arrays and collections sections of the dump.
#include "ddhost/Dump.h"

namespace kvx::ddhost {

namespace {
// Writes one {"name": n} object per item of the given kind, in the order ItemNames returns them. A
// kind with no items gives [].
void NamesOnly(JsonWriter& w, Session& session, int32_t kind) {
    w.beginArray();
    for (const auto& n : ItemNames(session, kind)) {
        w.beginObject();
        w.key("name").value(n);
        w.endObject();
    }
    w.endArray();
}
}  // namespace

void WriteCommands(JsonWriter& w, Session& session) { NamesOnly(w, session, kCommand); }
void WriteArrays(JsonWriter& w, Session& session) { NamesOnly(w, session, kItemArray); }
void WriteCollections(JsonWriter& w, Session& session) { NamesOnly(w, session, kCollection); }

}  // namespace kvx::ddhost
