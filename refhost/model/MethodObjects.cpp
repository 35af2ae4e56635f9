// The reference host's method items and array locals.
#include "refhost/model/MethodObjects.h"

#include <utility>

namespace kvx::ref {

namespace {
MethodService*& Service() {
    static MethodService* service = nullptr;
    return service;
}
}  // namespace

// Replaces any service installed before; the pointer is only stored, not owned, and passing null
// makes InstalledMethodService throw again.
void InstallMethodService(MethodService* service) { Service() = service; }

// Every method context and every array-local call goes through here, so each of them fails with
// kErrFail until a method layer has called InstallMethodService.
MethodService& InstalledMethodService() {
    if (Service() == nullptr) throw HostError(kErrFail, "MethodContext", "no method runtime in this host");
    return *Service();
}

// ---------------------------------------------------------------------------------------------
// Method items.

void MethodClassSetObj::SetClass(int32_t code, VBool on) {
    // The call is recorded before the range check, so a rejected code still shows in the log.
    // Codes 0 to 31 map onto the 32 bits of the mask: code 5 on sets bit 0x20, and code 5 off
    // clears it. touched is set even by a call that only clears a bit.
    record("SetClass", code, on);
    if (code < 0 || code > 31) throw HostError(kErrInvalidArg, "DDMethodClassSet", "class code out of range");
    touched = true;
    if (on)
        bits |= (1u << code);
    else
        bits &= ~(1u << code);
}

// The class set is made together with the method, so ClassSet hands out the same object on every
// call.
MethodObj::MethodObj() : ItemCommon("DDMethod"), classes(std::make_shared<MethodClassSetObj>()) {}
void MethodObj::SetLabel(std::string_view t) {
    record("Label", t);
    label = std::string(t);
}
void MethodObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = std::string(t);
}
Ref<DDMethodClassSet> MethodObj::ClassSet() {
    record("ClassSet");
    return returning(classes);
}
VBool MethodObj::Validity() const {
    record("Validity");
    return validity ? kTrue : kFalse;
}

// ---------------------------------------------------------------------------------------------
// Array locals and the locals collection.

LocalArrayObj::LocalArrayObj(std::string_view localName) : Recorded("MethodLocalArray"), name(localName) {}

namespace {
// Builds the transcript entry for a call on an array local. It throws when no method service is
// installed.
void LogLocal(const Recorder* recorder, const std::string& local, std::string op, std::vector<Variant> args,
              std::optional<Variant> result = std::nullopt) {
    InstalledMethodService().LogLocalCall(
        recorder, MethodCall{std::move(op), local, std::move(args), {}, std::move(result), std::nullopt});
}
}  // namespace

// Both logs come before the check, so a negative size still appears in the record and the
// transcript before the throw.
void LocalArrayObj::SetSize(int32_t n) {
    record("SetSize", name, n);
    LogLocal(recorder(), name, "SetSize", {Variant::i4(n)});
    if (n < 0) throw HostError(kErrInvalidArg, "MethodLocalArray", "negative size");
    size = n;
}

std::string LocalArrayObj::Text() {
    record("Text", name);
    LogLocal(recorder(), name, "Text", {});
    return content;
}

void LocalArrayObj::SetText(std::string_view text) {
    record("SetText", name, text);
    LogLocal(recorder(), name, "SetText", {Variant::str(std::string(text))});
    content = std::string(text);
}

// The bound is the declared size, not the length of the text. With size 8 and content "abc",
// Element(1) gives 98, Element(5) gives 0 and Element(8) throws. A rejected index is recorded but
// reaches no transcript, because LogLocal comes after the check.
uint8_t LocalArrayObj::Element(int32_t index) {
    record("Element", name, index);
    if (index < 0 || index >= size)
        throw HostError(kErrInvalidArg, "MethodLocalArray", "element " + std::to_string(index) + " of " + name);
    uint8_t e =
        static_cast<size_t>(index) < content.size() ? static_cast<uint8_t>(content[static_cast<size_t>(index)]) : 0;
    LogLocal(recorder(), name, "Element", {Variant::i4(index)}, Variant::ui1(e));
    return e;
}

// Keeps the address of the body's own variable rather than a copy, so later reads see what the
// body holds; that variable has to stay alive while the entries are used.
void MethodLocalsObj::Add(std::string_view key, Ref<MethodLocalArray>& local) {
    record("Add", key, local);
    entries.push_back(Entry{std::string(key), &local, nullptr});
}

void MethodLocalsObj::Add(std::string_view key, int32_t& local) {
    record("Add", key, local);
    entries.push_back(Entry{std::string(key), nullptr, &local});
}

// A linear scan, so when a key was added twice the first entry wins. Null when no entry has that
// key.
const MethodLocalsObj::Entry* MethodLocalsObj::find(std::string_view key) const {
    for (const Entry& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

}  // namespace kvx::ref
namespace kvx {

Ref<DDMethod> NewDDMethod() { return ref::Create<ref::MethodObj>(__func__); }
Ref<MethodLocalArray> NewMethodLocalArray(std::string_view name) {
    return ref::Create<ref::LocalArrayObj>(__func__, name);
}
Ref<MethodLocals> NewMethodLocals() { return ref::Create<ref::MethodLocalsObj>(__func__); }

}  // namespace kvx
