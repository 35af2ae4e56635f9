// The variables section of the dump.
#include "ddhost/Dump.h"

namespace kvx::ddhost {

void WriteVariables(JsonWriter& w, Session&, const Validities& validity) {
    w.beginArray();
    for (const auto& [name, valid] : validity.items) {
        w.beginObject();
        w.key("name").value(name);
        w.key("valid").value(valid);
        w.endObject();
    }
    w.endArray();
}

}  // namespace kvx::ddhost
