// Picking one language out of a multi-language text.
#include "refhost/model/Texts.h"

namespace kvx::ref {

namespace {

// Whether a tag "|xx|" starts at `pos`.
bool TagAt(std::string_view text, size_t pos) {
    return pos + 4 <= text.size() && text[pos] == '|' && text[pos + 3] == '|' && text[pos + 1] >= 'a' &&
           text[pos + 1] <= 'z' && text[pos + 2] >= 'a' && text[pos + 2] <= 'z';
}

// The next tag at or after `from`, or npos.
size_t NextTag(std::string_view text, size_t from) {
    for (size_t pos = text.find('|', from); pos != std::string_view::npos; pos = text.find('|', pos + 1))
        if (TagAt(text, pos)) return pos;
    return std::string_view::npos;
}

}  // namespace

std::string_view PickLanguage(std::string_view text, std::string_view language) {
    std::string_view wanted, english, first;
    size_t tag = NextTag(text, 0);
    std::string_view untagged = text.substr(0, tag);
    while (tag != std::string_view::npos) {
        size_t start = tag + 4;
        size_t next = NextTag(text, start);
        std::string_view name = text.substr(tag + 1, 2);
        std::string_view variant = text.substr(start, next == std::string_view::npos ? next : next - start);
        if (!variant.empty()) {
            if (name == language && wanted.empty()) wanted = variant;
            if (name == "en" && english.empty()) english = variant;
            if (first.empty()) first = variant;
        }
        tag = next;
    }
    if (!wanted.empty()) return wanted;
    if (!english.empty()) return english;
    if (!untagged.empty()) return untagged;
    return first;
}

}  // namespace kvx::ref
