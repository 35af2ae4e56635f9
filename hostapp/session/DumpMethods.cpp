// The methods section of the dump.
#include "hostapp/session/Dump.h"
#include "refhost/model/MethodObjects.h"

namespace kvx::hostapp {

void WriteMethods(JsonWriter& w, Session& session, const Validities& validity) {
    w.beginArray();
    for (const auto& [name, valid] : validity.items) {
        auto method = session.host().findAs<ref::MethodObj>(name, kMethod);
        w.beginObject();
        w.key("name").value(name);
        w.key("label").optional(method->label);
        w.key("help").optional(method->help);
        w.key("classes");
        // An untouched class set is written as null. A touched set lists the codes 0 to 31 whose
        // bit is set, so bits 0b101 give [0, 2] and a touched empty set gives [].
        if (method->classes->touched) {
            w.compact(true);
            w.beginArray();
            for (int32_t code = 0; code < 32; ++code)
                if ((method->classes->bits >> code & 1u) != 0) w.value(code);
            w.endArray();
            w.compact(false);
        } else {
            w.null();
        }
        // The validity is the MethodValidity result that WriteDump collected.
        w.key("valid").value(valid);
        w.endObject();
    }
    w.endArray();
}

}  // namespace kvx::hostapp
