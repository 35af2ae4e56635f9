// The benchmarks' work: sessions, full passes, their recording and replay.
#include "bench/Workload.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "hostapp/session/Dump.h"
#include "refhost/methods/MethodRuntime.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::bench {

namespace {

// Starts from the configuration the session loads with no overrides. The default fitting returns
// it unchanged; the all-modules fitting overwrites four named values, each stored as a two-byte
// integer.
hostapp::Config MakeConfig(Fitting fitting, hostapp::Session& session) {
    hostapp::Config config = session.LoadConfiguration({});
    if (fitting == Fitting::AllModulesAdministrator) {
        // Second current output, pulse/frequency output and status input fitted; administrator.
        const std::pair<const char*, int16_t> fitted[] = {
            {"HWBLOCKTABLEENTRY2", 96}, {"HWBLOCKTABLEENTRY3", 68}, {"HWBLOCKTABLEENTRY4", 76}, {"HMISTATELOCKING", 3}};
        // The configuration is a vector of name/value pairs searched by name. A name already
        // present keeps its place and takes the new value; a name the loaded list lacks is
        // appended, so the fitting holds either way.
        for (const auto& [name, value] : fitted) {
            auto it = std::find_if(config.values.begin(), config.values.end(),
                                   [&](const auto& entry) { return entry.first == name; });
            if (it != config.values.end())
                it->second = Variant::i2(value);
            else
                config.values.emplace_back(name, Variant::i2(value));
        }
    }
    return config;
}

}  // namespace

ComponentHost::ComponentHost(Fitting fitting, Recording* recording)
    : session_(std::make_unique<hostapp::Session>(hostapp::DefaultComponentPath())) {
    ref::HostModel& host = session_->host();
    ref::Recorder& rec = host.recorder();
    // Clearing before the flags are set means the recording gets only the calls made from here on.
    // Without a recording both flags stay off and the recorder keeps nothing.
    rec.clear();
    rec.enabled = recording != nullptr;
    rec.identities = recording != nullptr;
    session_->InitAll();
    config_ = MakeConfig(fitting, *session_);
    session_->Apply(config_);
    // The calls are moved out only after Apply, so `init` holds the operations of both InitAll and
    // Apply. The serials of the four objects the host made itself let ReplayHost check that a
    // fresh host makes the same ones.
    if (recording != nullptr) {
        recording->init = std::move(rec.calls);
        rec.clear();
        recording->model = host.model()->serial();
        recording->kernel = host.kernel()->serial();
        recording->commandList = host.commandList()->serial();
        recording->relationList = host.relationList()->serial();
        recording->config = config_;
    }
    // The item lists are built once here, in the order hostapp::ItemNames gives for each kind, so
    // FullPass does no name lookups.
    kernel_ = host.kernel();
    model_ = host.model();
    arrays_ = items<DDItemArray>(kItemArray);
    collections_ = items<DDNamedCollection>(kCollection);
    variables_ = items<DDVariable>(kVariable);
    commands_ = items<DDHartCommand>(kCommand);
    menus_ = items<DDMenu>(kMenu);
    methods_ = items<DDMethod>(kMethod);
    relations_ = items<DDRefreshRelation>(kRelation);
}

template <class T>
std::vector<ComponentHost::Item<T>> ComponentHost::items(int32_t kind) {
    std::vector<Item<T>> out;
    // The names are moved out of the list that the loop owns, pairing each name with the object
    // found under that name and kind.
    for (std::string& name : hostapp::ItemNames(*session_, kind)) {
        Ref<T> obj = session_->host().findAs<T>(name, kind);
        out.push_back(Item<T>{std::move(name), std::move(obj)});
    }
    return out;
}

// The order of the Compute calls is what Record captures and what ReplayHost checks, so reordering
// these loops changes the recording that both passes are compared against.
void ComponentHost::FullPass() {
    IDDDataModel& dm = session_->dataModel();
    for (auto& a : arrays_) dm.ComputeArrayAttrs(kernel_, model_, a.name, a.obj);
    for (auto& c : collections_) dm.ComputeCollectionAttrs(kernel_, model_, c.name, c.obj);
    for (auto& v : variables_) {
        dm.ComputeVarValidity(kernel_, model_, v.name, v.obj);
        dm.ComputeVarAttrs(kernel_, model_, v.name, v.obj);
    }
    for (auto& c : commands_) dm.ComputeCmdAttrs(kernel_, model_, c.name, c.obj);
    for (auto& m : menus_) dm.ComputeMenuAttrs(kernel_, model_, m.name, m.obj);
    for (auto& m : methods_) {
        dm.ComputeMethodAttrs(kernel_, model_, m.name, m.obj);
        dm.ComputeMethodValidity(kernel_, model_, m.name, m.obj);
    }
    for (auto& r : relations_) dm.ComputeRefreshSpecifier(kernel_, model_, r.name, r.obj);
}

// Runs the pass twice on one host, clearing the recorder after each so that `pass` and
// `secondPass` hold one pass's calls apiece. The recorder is switched off before the host is
// destroyed on return.
Recording Record(Fitting fitting) {
    Recording r;
    ComponentHost component(fitting, &r);
    ref::Recorder& rec = component.session().host().recorder();
    component.FullPass();
    r.pass = std::move(rec.calls);
    rec.clear();
    component.FullPass();
    r.secondPass = std::move(rec.calls);
    rec.clear();
    rec.enabled = false;
    return r;
}

namespace {

// An empty difference means the two sides matched; any other text becomes an exception prefixed
// with the check's description.
void Require(const std::string& difference, const char* what) {
    if (!difference.empty()) throw std::runtime_error(std::string(what) + ": " + difference);
}

}  // namespace

// The object table is sized to the largest serial in the recorded creation routines and pass, so
// every object those calls refer to has a slot.
ReplayHost::ReplayHost(const Recording& r) : objects_(std::max(LargestSerial(r.init), LargestSerial(r.pass))) {
    // A fresh host makes its own objects in the same order as the recorded one did.
    if (host_.model()->serial() != r.model || host_.kernel()->serial() != r.kernel ||
        host_.commandList()->serial() != r.commandList || host_.relationList()->serial() != r.relationList)
        throw std::runtime_error("the replay host's own objects differ from the recorded host's");
    // Binds the recorded serials of the host's own objects to this host's objects, so replayed
    // calls that name those serials reach them.
    objects_.bind(r.model, host_.model());
    objects_.bind(r.kernel, host_.kernel());
    objects_.bind(r.commandList, host_.commandList());
    objects_.bind(r.relationList, host_.relationList());
    init_ = std::make_unique<ReplayProgram>(r.init, objects_, false);
    pass_ = std::make_unique<ReplayProgram>(r.pass, objects_, true);

    // The recorder runs with identities while replaying, so this host's operations can be compared
    // call by call with the recording.
    ref::Recorder& rec = host_.recorder();
    rec.clear();
    rec.enabled = true;
    rec.identities = true;
    init_->run();
    Require(FirstDifference(r.init, rec.calls), "the replayed creation routines differ from the recording");
    rec.clear();
    // The configuration is stored between creation and the pass, as ComponentHost applies it
    // before any pass runs.
    for (const auto& [name, value] : r.config.values) host_.setValue(name, value);
    pass_->run();
    Require(FirstDifference(r.pass, rec.calls), "the replayed pass differs from the recording");
    // Compares the component's two recorded passes, so that replaying the one stored pass stands
    // for every pass.
    Require(FirstDifference(r.pass, r.secondPass, true), "the component's second pass differs from its first");
    // The recorder is left off, so the timed replays that follow record nothing.
    rec.clear();
    rec.enabled = false;
    rec.identities = false;
}

namespace {

// One item's state as the host keeps it, as text.
class StateText {
public:
    // Writes the class and id name, then the fields of each concrete type the object turns out to
    // be. Each cast is tried on its own rather than as else-if. A missing optional text shows as
    // "-" and a missing number as -1.
    std::string of(const Ref<DDItem>& item) {
        // The stream is reused across calls, so it is emptied to start each item's text afresh.
        out_.str("");
        auto* common = dynamic_cast<ref::ItemCommon*>(item.get());
        out_ << common->className() << ":" << common->id()->Name();
        if (auto* v = dynamic_cast<ref::VariableObj*>(item.get())) variable(*v);
        if (auto* c = dynamic_cast<ref::CommandObj*>(item.get())) command(*c);
        if (auto* m = dynamic_cast<ref::MenuObj*>(item.get())) menu(*m);
        if (auto* m = dynamic_cast<ref::MethodObj*>(item.get()))
            out_ << " " << m->label.value_or("-") << " " << m->help.value_or("-") << " " << m->classes->bits << " "
                 << m->validity;
        if (auto* r = dynamic_cast<ref::RelationObj*>(item.get())) {
            if (auto* u = dynamic_cast<ref::RelationItemListObj*>(r->update.get())) ids(u->entries);
            if (auto* t = dynamic_cast<ref::RelationItemListObj*>(r->trigger.get())) ids(t->entries);
        }
        if (auto* a = dynamic_cast<ref::ItemArrayObj*>(item.get())) {
            out_ << " " << a->help.value_or("-");
            auto* list = dynamic_cast<ref::ElementListObj*>(a->elements.get());
            // A missing element list is replaced by an empty vector, so the loop writes nothing.
            for (const auto& e : list ? list->items : std::vector<Ref<DDArrayElement>>{}) {
                auto* el = dynamic_cast<ref::ArrayElementObj*>(e.get());
                out_ << " [" << el->index.value_or(-1) << " " << id(el->reference) << " "
                     << el->description.value_or("-") << "]";
            }
        }
        if (auto* c = dynamic_cast<ref::CollectionObj*>(item.get())) {
            out_ << " " << c->label.value_or("-");
            auto* list = dynamic_cast<ref::MemberListObj*>(c->members.get());
            for (const auto& m : list ? list->items : std::vector<Ref<DDNamedCollectionMember>>{}) {
                auto* member = dynamic_cast<ref::CollectionMemberObj*>(m.get());
                out_ << " [" << member->name.value_or("-") << " " << id(member->reference) << "]";
            }
        }
        return out_.str();
    }

private:
    // A reference is written as its name and kind, e.g. "x/3", or as "-" when null.
    static std::string id(const Ref<ItemId>& i) { return i ? i->Name() + "/" + std::to_string(i->Kind()) : "-"; }
    void ids(const std::vector<Ref<ItemId>>& list) {
        out_ << " (";
        for (const auto& i : list) out_ << id(i) << " ";
        out_ << ")";
    }
    // The kind is written as an integer, followed by both the number and the text, whatever the
    // kind.
    void value(const Variant& v) { out_ << static_cast<int>(v.kind()) << ":" << v.number() << v.text() << " "; }
    void variable(const ref::VariableObj& v) {
        out_ << " valid=" << v.validity << " r=" << v.read << " w=" << v.write << " classes=" << v.classes->bits << " "
             << v.label.value_or("-") << " " << v.help.value_or("-") << " " << v.unit.value_or("-");
        auto* t = dynamic_cast<ref::VarTypeObj*>(v.type.get());
        out_ << " type=" << t->code.value_or(-1) << "/" << t->size.value_or(-1) << " " << t->display.value_or("-")
             << " " << t->edit.value_or("-") << " ";
        for (const auto& [i, m] : t->mins) value(m);
        for (const auto& [i, m] : t->maxs) value(m);
        for (const auto& e : t->enums) out_ << e->Value() << "=" << e->Description() << " ";
        // Of the bits, only their count goes into the text.
        out_ << t->bits.size();
    }
    void command(const ref::CommandObj& c) {
        out_ << " " << c.number.value_or(-1) << " " << c.operation.value_or(-1);
        for (const auto& t : c.transactions->items) {
            auto* tr = dynamic_cast<ref::TransactionObj*>(t.get());
            out_ << " [" << tr->number.value_or(-1);
            // Visits the request list and then the reply list; a missing list contributes nothing.
            for (const auto* list : {tr->request.get(), tr->reply.get()})
                for (const auto& f :
                     list ? dynamic_cast<const ref::DataItemListObj*>(list)->items : std::vector<Ref<DDDataItem>>{}) {
                    auto* field = dynamic_cast<ref::DataItemObj*>(f.get());
                    out_ << " " << field->itemType.value_or(-1) << ":" << id(field->reference);
                }
            out_ << "]";
        }
        auto* codes = dynamic_cast<ref::ResponseCodeListObj*>(c.responseCodes.get());
        // Of the response codes, only their count is compared.
        out_ << " codes=" << (codes ? codes->items.size() : 0);
    }
    void menu(const ref::MenuObj& m) {
        out_ << " " << m.label.value_or("-");
        auto* list = dynamic_cast<ref::MenuItemListObj*>(m.items.get());
        for (const auto& e : list ? list->entries : std::vector<Ref<DDMenuItem>>{}) {
            auto* entry = dynamic_cast<ref::MenuItemObj*>(e.get());
            out_ << " " << id(entry->reference) << "/" << entry->qualifiers;
        }
    }

    std::ostringstream out_;
};

}  // namespace

// Items are compared by position, so both models must list them in the same order. The first
// mismatch returns both texts; diagnostics are checked only once every item matches, and "" means
// the two hosts agree.
std::string CompareHosts(ref::HostModel& expected, ref::HostModel& actual) {
    const auto& a = expected.model()->items()->items();
    const auto& b = actual.model()->items()->items();
    if (a.size() != b.size()) return "item counts differ";
    // Each side has its own StateText and so its own stream.
    StateText ta, tb;
    for (size_t i = 0; i < a.size(); ++i) {
        std::string sa = ta.of(a[i]), sb = tb.of(b[i]);
        if (sa != sb) return "expected " + sa + "\n     got " + sb;
    }
    if (expected.diagnostics() != actual.diagnostics()) return "diagnostics differ";
    return "";
}

}  // namespace kvx::bench
