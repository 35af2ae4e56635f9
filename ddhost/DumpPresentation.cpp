// The menus and relations sections of the dump.
#include "ddhost/Dump.h"

namespace kvx::ddhost {

namespace {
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

void WriteMenus(JsonWriter& w, Session& session) { NamesOnly(w, session, kMenu); }
void WriteRelations(JsonWriter& w, Session& session) { NamesOnly(w, session, kRelation); }

}  // namespace kvx::ddhost
