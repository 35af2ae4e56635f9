// The HART commands: layouts in wire order, response codes, and the fields that go through an
// item array (parameter access by index) or through an array into a collection (command 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "TestSupport.h"
#include "catalogue/commands/Catalogue.h"
#include "refhost/model/CommandObjects.h"

namespace kvx {
namespace {

// "name", "name/mask", "name info index", "=constant", "-" for an empty reference.
std::string Describe(const Ref<DDDataItem>& item) {
    // Fails the test with std::bad_cast if the item is not a DataItemObj. itemType 0 is a constant
    // field, which must hold an I2; the constant 254 of command 0 comes out as "=254".
    const auto& f = dynamic_cast<const ref::DataItemObj&>(*item);
    if (f.itemType == 0) {
        EXPECT_EQ(f.constant->kind(), VarKind::I2);
        return "=" + std::to_string(f.constant->intValue());
    }
    // Any field that is not a constant must be a reference whose reference has been set, even when
    // it names nothing. An unset target prints "-", which is how the tests spot a value field that
    // resolved to nothing.
    EXPECT_EQ(f.itemType, 1);
    EXPECT_TRUE(f.referenceSet);
    std::string s = f.reference ? f.reference->Name() : "-";
    // Suffixes are added in a fixed order: mask, then info, then index. A mask of 7 gives
    // "physical_signaling_code/7", a mask of 0 adds nothing, and an index variable flagged both
    // ways reads "varIdx11 info index".
    if (f.mask.value() != 0) s += "/" + std::to_string(*f.mask);
    if (f.info) s += " info";
    if (f.index) s += " index";
    return s;
}

// Keeps the list's own order, so the tables below compare fields in wire order.
std::vector<std::string> Fields(const Ref<DataItemList>& list) {
    std::vector<std::string> out;
    for (const auto& item : dynamic_cast<const ref::DataItemListObj&>(*list).items) out.push_back(Describe(item));
    return out;
}

// at() throws out_of_range for a transaction the command lacks, so a short list fails the test
// instead of reading past the end.
const ref::TransactionObj& Tx(const ref::CommandObj& c, size_t i) {
    return dynamic_cast<const ref::TransactionObj&>(*c.transactions->items.at(i));
}

// Same bounds rule as Tx. The response code list is reached through two casts, and either one
// throws on a wrong type.
const ref::ResponseCodeObj& Code(const ref::CommandObj& c, size_t i) {
    return dynamic_cast<const ref::ResponseCodeObj&>(
        *dynamic_cast<ref::ResponseCodeListObj&>(*c.responseCodes).items.at(i));
}

// Every reply starts with the two status fields. Reply({}) is just {"response_code",
// "device_status"}, which is the whole reply of command 38.
std::vector<std::string> Reply(std::vector<std::string> afterStatus) {
    afterStatus.insert(afterStatus.begin(), {"response_code", "device_status"});
    return afterStatus;
}

class Commands : public ::testing::Test {
protected:
    Commands() { m.set("CURROUTPASSIGN", 2); }  // the primary variable is the mass flow
    // Arrays and collections first: command fields look their elements and members up.
    void ComputeArraysAndCollections() {
        // Each array and collection is computed in place on the model's object, so later command
        // computations find their elements and members there.
        for (std::string_view n : cmds::kArrayNames) {
            std::string name(n);
            auto obj = m.item<DDItemArray>(name, kItemArray);
            catalogue::ComputeArrayAttrs(*m.host.kernel(), *m.host.model(), name, obj);
        }
        for (std::string_view n : cmds::kCollectionNames) {
            std::string name(n);
            auto obj = m.item<DDNamedCollection>(name, kCollection);
            catalogue::ComputeCollectionAttrs(*m.host.kernel(), *m.host.model(), name, obj);
        }
    }
    // The host hands a fresh command object to every call.
    Ref<ref::CommandObj> Compute(const std::string& name) {
        // `given` keeps the original pointer. The checks fail if ComputeCmdAttrs returns a
        // different object or rebinds the caller's reference.
        Ref<DDHartCommand> obj = NewDDHartCommand();
        Ref<DDHartCommand> given = obj;
        Ref<DDHartCommand> result = catalogue::ComputeCmdAttrs(*m.host.kernel(), *m.host.model(), name, obj);
        EXPECT_EQ(result, given);
        EXPECT_EQ(obj, given);
        // Gives null if the host's object is not a CommandObj; every caller dereferences it at
        // once.
        return std::dynamic_pointer_cast<ref::CommandObj>(obj);
    }
    // Messages gathered across the fixture's whole life. Tests that expect a set number clear the
    // model's list before computing.
    const std::vector<std::string>& Messages() { return m.host.diagnostics(); }

    test::Model m;
};

// Shared by commands 0 and 11. After the status fields comes the constant 254, then the identity
// fields with masks on the two packed revision and signaling fields.
const std::vector<std::string> kUniqueIdentifier =
    Reply({"=254", "manufacturer_id", "device_type", "request_preambles", "universal_revision", "transmitter_revision",
           "software_revision", "hardware_revision/248", "physical_signaling_code/7", "device_flags", "device_id"});

// One row per command. transactions holds the expected transaction numbers, requests[t] and
// replies[t] hold the Describe strings of transaction t, and codes holds the response code numbers
// in list order.
struct Layout {
    std::string name;
    int32_t number;
    int32_t operation;
    std::vector<int32_t> transactions;
    std::vector<std::vector<std::string>> requests;
    std::vector<std::vector<std::string>> replies;
    std::vector<int32_t> codes;
};

// The loop is inclusive, so there are 23 status fields, 0 through 22, and 25 fields counting the
// two status fields.
std::vector<std::string> XmtrStatus() {
    std::vector<std::string> v;
    for (int i = 0; i <= 22; ++i) v.push_back("xmtr_specific_status_" + std::to_string(i));
    return Reply(v);
}

// Shape of every parameter-access reply: the index variable as info index, the sub-index, the unit
// (info only), then the element variable that the index selects.
std::vector<std::string> AccessReply(const std::string& index, const std::string& value) {
    return Reply({index + " info index", "varSubIdx info", "dummy_unit info", value});
}

TEST_F(Commands, EveryCommandHasItsLayoutAndResponseCodes) {
    m.set("CURROUTPASSIGN", 2);
    // Each index is set to an element index of its own array, so every access command resolves. In
    // varIdx11's array, 2917 selects CURROUTPSPAN.
    m.set("varIdx11", 2917);
    m.set("varIdx21", 11109);
    m.set("varIdx12", 10124);
    m.set("varIdx13", 2);
    m.set("varIdx14", 10129);
    ComputeArraysAndCollections();
    // The access commands share these lists; read commands 174–180 carry four codes, write
    // commands seven.
    const std::vector<int32_t> readCodes = {0, 2, 5, 6}, writeCodes = {0, 2, 3, 4, 5, 6, 7};
    const std::vector<Layout> table = {
        {"read_unique_identifier", 0, 0, {0}, {{}}, {kUniqueIdentifier}, {0, 6, 16}},
        {"read_pv_current_and_percent_range",
         2,
         0,
         {0},
         {{}},
         {Reply({"CURROUTPNOMINALCURR", "flow_percent_range"})},
         {0, 6, 8, 16}},
        {"write_polling_address", 6, 1, {0}, {{"polling_address"}}, {Reply({"polling_address"})}, {0, 2, 5, 6, 7, 16}},
        {"read_unique_identifier_with_tag", 11, 2, {0}, {{"tag"}}, {kUniqueIdentifier}, {0, 5, 6, 16}},
        {"read_message", 12, 0, {0}, {{}}, {Reply({"message"})}, {0, 6, 16}},
        {"read_tag_descriptor_date", 13, 0, {0}, {{}}, {Reply({"tag", "descriptor", "date"})}, {0, 6, 16}},
        {"read_pv_output_info",
         15,
         0,
         {0},
         {{}},
         {Reply({"ALARMSELECTCODEDUMMY", "transfer_function", "dummy_unit info", "UPPERRANGEVALDUMMY",
                 "LOWERRANGEVALDUMMY", "CURROUTPTIMECONST", "write_protect", "private_label_distributor"})},
         {0, 6, 16}},
        {"read_final_assembly_number", 16, 0, {0}, {{}}, {Reply({"final_assembly_number"})}, {0, 6, 16}},
        {"write_message", 17, 1, {0}, {{"message"}}, {Reply({"message"})}, {0, 5, 6, 7, 16}},
        {"write_tag_descriptor_date",
         18,
         1,
         {0},
         {{"tag", "descriptor", "date"}},
         {Reply({"tag", "descriptor", "date"})},
         {0, 5, 6, 7, 16}},
        {"write_final_assembly_number",
         19,
         1,
         {0},
         {{"final_assembly_number"}},
         {Reply({"final_assembly_number"})},
         {0, 5, 6, 7, 16}},
        {"reset_configuration_change_flag", 38, 2, {0}, {{}}, {Reply({})}, {0, 6, 7, 16}},
        {"read_additional_transmitter_status", 48, 0, {0}, {{}}, {XmtrStatus()}, {0, 6, 8, 16}},
        {"read_member_of_array",
         174,
         0,
         {0},
         {{"varIdx11 info index", "=1"}},
         {AccessReply("varIdx11", "CURROUTPSPAN")},
         readCodes},
        {"write_member_of_array",
         175,
         1,
         {0},
         {{"varIdx11 info index", "=1", "dummy_unit info", "CURROUTPSPAN"}},
         {AccessReply("varIdx11", "CURROUTPSPAN")},
         writeCodes},
        {"read_member_of_array_2",
         176,
         0,
         {0},
         {{"varIdx21 info index", "=1"}},
         {AccessReply("varIdx21", "AMPCORIOLISPARADSPMODE")},
         readCodes},
        {"write_member_of_array_2",
         177,
         1,
         {0},
         {{"varIdx21 info index", "=1", "dummy_unit info", "AMPCORIOLISPARADSPMODE"}},
         {AccessReply("varIdx21", "AMPCORIOLISPARADSPMODE")},
         writeCodes},
        {"read_member_of_array_3",
         178,
         0,
         {0},
         {{"varIdx12 info index", "=2"}},
         {AccessReply("varIdx12", "VERSIONINFOSUBINPOUTPTYPE2")},
         readCodes},
        {"write_member_of_array_3",
         179,
         1,
         {0},
         {{"varIdx12 info index", "=2", "dummy_unit info", "VERSIONINFOSUBINPOUTPTYPE2"}},
         {AccessReply("varIdx12", "VERSIONINFOSUBINPOUTPTYPE2")},
         writeCodes},
        {"read_member_of_array_4",
         180,
         0,
         {1, 2},
         {{"varIdx13 info index", "=3"}, {"varIdx14 info index", "=4"}},
         {AccessReply("varIdx13", "HWBLOCKTABLEENTRY3"), AccessReply("varIdx14", "VERSIONINFOSUBINPOUTPPRODID4")},
         readCodes},
        {"write_member_of_array_4",
         181,
         1,
         {1, 2},
         {{"varIdx13 info index", "=3", "dummy_unit info", "HWBLOCKTABLEENTRY3"},
          {"varIdx14 info index", "=4", "dummy_unit info", "VERSIONINFOSUBINPOUTPPRODID4"}},
         {AccessReply("varIdx13", "HWBLOCKTABLEENTRY3"), AccessReply("varIdx14", "VERSIONINFOSUBINPOUTPPRODID4")},
         writeCodes},
    };
    ASSERT_EQ(table.size(), cmds::kCommandNames.size());
    // The first description seen for a (code, class) pair is kept. Later occurrences must match
    // it, except code 8, whose text differs per command (see the checks after the loop).
    std::map<std::pair<int32_t, int32_t>, std::string> textOf;  // (code, class) -> the one text
    for (size_t i = 0; i < table.size(); ++i) {
        const Layout& want = table[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(cmds::kCommandNames[i], want.name);
        auto c = Compute(want.name);
        EXPECT_EQ(c->number, want.number);
        EXPECT_EQ(c->operation, want.operation);
        ASSERT_EQ(c->transactions->items.size(), want.transactions.size());
        for (size_t t = 0; t < want.transactions.size(); ++t) {
            EXPECT_EQ(Tx(*c, t).number, want.transactions[t]);
            EXPECT_EQ(Fields(Tx(*c, t).request), want.requests[t]);
            EXPECT_EQ(Fields(Tx(*c, t).reply), want.replies[t]);
        }
        auto& codes = dynamic_cast<ref::ResponseCodeListObj&>(*c->responseCodes);
        ASSERT_EQ(codes.items.size(), want.codes.size());
        for (size_t k = 0; k < want.codes.size(); ++k) {
            const auto& rc = Code(*c, k);
            EXPECT_EQ(rc.code, want.codes[k]);
            EXPECT_EQ(rc.help, "");
            // emplace leaves an existing entry alone, and `fresh` is false then.
            auto [it, fresh] = textOf.emplace(std::pair(*rc.code, *rc.type), *rc.description);
            if (!fresh && *rc.code != 8) {
                EXPECT_EQ(it->second, *rc.description) << "code " << *rc.code;
            }
        }
    }
    // No command in the table may log a diagnostic once the index variables are set.
    EXPECT_TRUE(Messages().empty());
    // One text per code and class, except the variants of codes 6 and 8.
    EXPECT_EQ(textOf.at({0, 0}),
              "No specific error|fr|Pas d'erreur spécifique|de|Kein spez.Fehler|kt|tokuteino "
              "era-ha arimasenn");
    // Code 6 shows up under two classes, 6 and 3, each with its own text.
    EXPECT_EQ(textOf.at({6, 6}),
              "Field device specific error|fr|Erreur spécifique instrument|de|Feldgeräte-spez."
              "Fehler|kt|fwi-rudodebaisu era-");
    EXPECT_EQ(textOf.at({6, 3}), "INVALID VALUE SELECTION");
    // Only the keys matter, and the values are unused. Any (code, class) outside these ten fails.
    const std::map<std::pair<int32_t, int32_t>, int> classes = {{{0, 0}, 0}, {{2, 3}, 0}, {{3, 3}, 0}, {{4, 3}, 0},
                                                                {{5, 6}, 0}, {{6, 6}, 0}, {{6, 3}, 0}, {{7, 4}, 0},
                                                                {{8, 2}, 0}, {{16, 4}, 0}};
    for (const auto& [key, text] : textOf) EXPECT_TRUE(classes.count(key)) << key.first << "/" << key.second;
    // Index 2 is code 8 in both commands ({0, 6, 8, 16}), and the two descriptions differ.
    EXPECT_EQ(Code(*Compute("read_pv_current_and_percent_range"), 2).description,
              "Update fail|fr|La mise à jour a échoué|de|Fehlerbehebung|kt|altupude-toni siltupaisimasita");
    EXPECT_EQ(Code(*Compute("read_additional_transmitter_status"), 2).description,
              "Update In progress|fr|Mise à jour en cours|de|Aktualis.in Arbeit|kt|altupude-to ziltukoutyuudesu");
}

TEST_F(Commands, FieldsGoInFromTheLastToTheFirst) {
    // Cleared so that only the calls of this one computation are inspected.
    m.host.recorder().clear();
    auto c = Compute("read_unique_identifier");
    std::vector<std::string> built;  // variables in the order their fields were made
    for (const auto& call : m.host.recorder().calls) {
        if (call.op == "Define") built.push_back(call.args[0].text());
        if (call.op == "Add" && call.target.starts_with("DataItemList")) {
            // Every Add to a data item list passes the same second and third arguments, i4(1) and
            // i4(0).
            EXPECT_EQ(call.args[1], Variant::i4(1));
            EXPECT_EQ(call.args[2], Variant::i4(0));
        }
    }
    // The reverse of the wire order in kUniqueIdentifier, without the constant, which defines no
    // variable.
    EXPECT_EQ(built, (std::vector<std::string>{"device_id", "device_flags", "physical_signaling_code",
                                               "hardware_revision", "software_revision", "transmitter_revision",
                                               "universal_revision", "request_preambles", "device_type",
                                               "manufacturer_id", "device_status", "response_code"}));
    // Number and operation first; the response codes come after the transactions.
    auto ops = m.ops();
    // If Transactions is never set, find returns end(), which is not less than a found
    // ResponseCodes position, so the last check fails.
    const std::string self = c->label();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], self + ".Number");
    EXPECT_EQ(ops[1], self + ".Operation");
    auto transactions = std::find(ops.begin(), ops.end(), self + ".Transactions");
    auto codes = std::find(ops.begin(), ops.end(), self + ".ResponseCodes=");
    EXPECT_NE(codes, ops.end());
    EXPECT_LT(transactions, codes);
}

TEST_F(Commands, AReadWithoutRequestDataHasAnEmptyRequestList) {
    for (const char* name : {"read_message", "reset_configuration_change_flag"}) {
        auto c = Compute(name);
        // A list must exist even with no request data; a null request would fail here before
        // Count.
        ASSERT_TRUE(Tx(*c, 0).request) << name;
        EXPECT_EQ(Tx(*c, 0).request->Count(), 0) << name;
    }
    EXPECT_EQ(Fields(Tx(*Compute("reset_configuration_change_flag"), 0).reply), Reply({}));
}

// The parameter-access family with an index that selects no element: the value field stays
// empty, one message is logged, and the rest of the command is complete.
TEST_F(Commands, AnIndexThatSelectsNothingLeavesTheValueFieldEmpty) {
    // Arrays must be computed before the value field can be looked up through them.
    ComputeArraysAndCollections();
    struct Case {
        const char* command;
        const char* indexVariable;
        Variant value;
        size_t transaction;
    };
    // Each case leaves one value field unresolved. 619 is in no array of varIdx11, 617 belongs
    // only to another array, and an unset Variant gives no index at all.
    const Case cases[] = {
        {"read_member_of_array", "varIdx11", Variant::i2(619), 0},    // not an index of its array
        {"read_member_of_array", "varIdx11", Variant(), 0},           // never set
        {"read_member_of_array_2", "varIdx21", Variant::i2(617), 0},  // an index of another array only
        {"read_member_of_array_3", "varIdx12", Variant::i2(617), 0},
        {"read_member_of_array_4", "varIdx14", Variant::i2(3), 1},
    };
    // Index 2 resolves command 180's first transaction, so the varIdx14 case yields exactly one
    // message.
    m.set("varIdx13", 2);  // transaction 1 of command 180 resolves
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " " + k.indexVariable);
        // Cleared on each pass, so the count below covers one computation.
        m.host.model()->diagnostics()->messages.clear();
        m.host.setValue(k.indexVariable, k.value);
        auto c = Compute(k.command);
        auto reply = Fields(Tx(*c, k.transaction).reply);
        // Two status fields plus index, sub-index, unit and value make 6. The value is at 5 and
        // the index variable at 2.
        ASSERT_EQ(reply.size(), 6u);
        EXPECT_EQ(reply[5], "-");
        EXPECT_EQ(reply[2], std::string(k.indexVariable) + " info index");
        // The unresolved field leaves the response codes intact: all four read codes are still
        // there.
        EXPECT_EQ(dynamic_cast<ref::ResponseCodeListObj&>(*c->responseCodes).items.size(), 4u);
        ASSERT_EQ(Messages().size(), 1u);
        // rfind at position 0 is a prefix test. The message must start with the description file's
        // path.
        EXPECT_EQ(Messages()[0].rfind(R"(11\\50\\0401\\CORVEX80.DDL:)", 0), 0u) << Messages()[0];
        EXPECT_TRUE(Messages()[0].ends_with(": reference evaluates to Nothing")) << Messages()[0];
    }
    // Command 181: the request's and the reply's value fields each report their own position.
    m.host.model()->diagnostics()->messages.clear();
    // 619 breaks transaction 0 of command 181, and index 2 resolves transaction 1 to
    // HWBLOCKTABLEENTRY4.
    m.set("varIdx13", 619);
    m.set("varIdx14", 2);
    auto c = Compute("write_member_of_array_4");
    EXPECT_EQ(Fields(Tx(*c, 0).request).back(), "-");
    EXPECT_EQ(Fields(Tx(*c, 1).request).back(), "HWBLOCKTABLEENTRY4");
    // The request and the reply of transaction 0 each log once, and the two messages must differ.
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_NE(Messages()[0], Messages()[1]);
}

TEST_F(Commands, TheValueFieldIsResolvedFromTheArrayAndTheIndexVariable) {
    ComputeArraysAndCollections();
    // In varIdx11's array, element index 2926 is CURROUTPADJSEL.
    m.set("varIdx11", 2926);
    m.host.recorder().clear();
    auto c = Compute("read_member_of_array");
    EXPECT_EQ(Fields(Tx(*c, 0).reply).back(), "CURROUTPADJSEL");
    std::vector<std::string> kernel;
    for (const auto& call : m.host.recorder().calls)
        if (call.target.starts_with("Kernel#")) kernel.push_back(call.op);
    // Resolution costs exactly three kernel calls in this order: fetch the array, read the index
    // variable, then take the element.
    EXPECT_EQ(kernel, (std::vector<std::string>{"GetArray", "GetVariable", "GetArrayElement"}));

    // One index, three sub-indexes: the array of each transaction decides.
    m.set("varIdx12", 10124);
    // All three get the same index, and each command looks it up in its own sub-index array,
    // giving TYPE2, TYPE3, TYPE4 and, with varIdx11, TYPE1.
    m.set("varIdx13", 10124);
    m.set("varIdx14", 10124);
    EXPECT_EQ(Fields(Tx(*Compute("read_member_of_array_3"), 0).reply).back(), "VERSIONINFOSUBINPOUTPTYPE2");
    auto four = Compute("read_member_of_array_4");
    EXPECT_EQ(Fields(Tx(*four, 0).reply).back(), "VERSIONINFOSUBINPOUTPTYPE3");
    EXPECT_EQ(Fields(Tx(*four, 1).reply).back(), "VERSIONINFOSUBINPOUTPTYPE4");
    m.set("varIdx11", 10124);
    EXPECT_EQ(Fields(Tx(*Compute("read_member_of_array"), 0).reply).back(), "VERSIONINFOSUBINPOUTPTYPE1");
    EXPECT_TRUE(Messages().empty());
}

// Every parameter of the two sub-index 1 tables (and of the three module tables) is read and
// written through its command: the element's index in the index variable makes the element's
// variable the value field of request and reply.
TEST_F(Commands, EveryParameterIsReachableThroughItsCommands) {
    ComputeArraysAndCollections();
    struct Family {
        const char* array;
        const char* indexVariable;
        const char* read;
        const char* write;
        size_t transaction;
        size_t elements;
    };
    const Family families[] = {
        {"arrVarParams1SubIdx1", "varIdx11", "read_member_of_array", "write_member_of_array", 0, 227},
        {"arrVarParams2SubIdx1", "varIdx21", "read_member_of_array_2", "write_member_of_array_2", 0, 83},
        {"arrVarParams1SubIdx2", "varIdx12", "read_member_of_array_3", "write_member_of_array_3", 0, 7},
        {"arrVarParams1SubIdx3", "varIdx13", "read_member_of_array_4", "write_member_of_array_4", 0, 7},
        {"arrVarParams1SubIdx4", "varIdx14", "read_member_of_array_4", "write_member_of_array_4", 1, 7},
    };
    // Index 2 keeps the other transaction of commands 180 and 181 resolving while one family's
    // index is swept.
    m.set("varIdx13", 2);
    m.set("varIdx14", 2);
    // The loop computes two commands per element, 2 × (227 + 83 + 7 + 7 + 7) = 662 computations,
    // with recording off.
    m.host.recorder().enabled = false;
    for (const auto& f : families) {
        SCOPED_TRACE(f.array);
        auto array = m.item<ref::ItemArrayObj>(f.array, kItemArray);
        const auto& elements = dynamic_cast<ref::ElementListObj&>(*array->elements).items;
        // The element counts pin each array's size, so an added or lost parameter fails here.
        ASSERT_EQ(elements.size(), f.elements);
        for (const auto& item : elements) {
            const auto& e = dynamic_cast<const ref::ArrayElementObj&>(*item);
            const std::string& variable = e.reference->Name();
            // Each element must name an existing variable before it can be checked as a value
            // field.
            ASSERT_TRUE(m.host.find(variable, kVariable)) << variable;
            // The element's own index goes into the index variable as an I2, just as the device
            // would report it.
            m.host.setValue(f.indexVariable, Variant::i2(*e.index));
            auto read = Compute(f.read);
            auto write = Compute(f.write);
            // The read's reply and the write's request and reply must all end in the element's
            // variable.
            EXPECT_EQ(Fields(Tx(*read, f.transaction).reply).back(), variable) << *e.index;
            EXPECT_EQ(Fields(Tx(*write, f.transaction).request).back(), variable) << *e.index;
            EXPECT_EQ(Fields(Tx(*write, f.transaction).reply).back(), variable) << *e.index;
        }
    }
    EXPECT_TRUE(Messages().empty());
}

// Command 2 reaches the loop current and percent of range through element 1 of
// dynamic_variables, whichever device variable CURROUTPASSIGN selects.
TEST_F(Commands, PvCurrentAndPercentOfRangeFollowTheFirstOutput) {
    for (int assign : {0, 2, 5, 7, 9, 11}) {
        // Arrays and collections are recomputed after each assignment, so dynamic_variables
        // follows the new value before command 2 is computed.
        m.set("CURROUTPASSIGN", assign);
        ComputeArraysAndCollections();
        EXPECT_EQ(Fields(Tx(*Compute("read_pv_current_and_percent_range"), 0).reply),
                  Reply({"CURROUTPNOMINALCURR", "flow_percent_range"}))
            << assign;
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Commands, PvCurrentAndPercentOfRangeReportWhatTheyDoNotFind) {
    const std::string nothing94 = R"(00\\02\\0501\\UNIV5.DDL: 694, 94: reference evaluates to Nothing)";
    const std::string nothing131 = R"(00\\02\\0501\\UNIV5.DDL: 694,131: reference evaluates to Nothing)";
    const std::string notVariable94 = R"(00\\02\\0501\\UNIV5.DDL: 694, 94: reference must evaluate to variable)";

    // No element 1: each field reports twice (element, then member); the last field goes first.
    m.set("CURROUTPASSIGN", 1);
    ComputeArraysAndCollections();
    m.host.model()->diagnostics()->messages.clear();
    EXPECT_EQ(Fields(Tx(*Compute("read_pv_current_and_percent_range"), 0).reply), Reply({"-", "-"}));
    // Four messages, two per field: the failed element and then the failed member. The 131
    // position is reported first.
    EXPECT_EQ(Messages(), (std::vector<std::string>{nothing131, nothing131, nothing94, nothing94}));

    // The element's collection without members: each field reports once.
    m.set("CURROUTPASSIGN", 7);
    ComputeArraysAndCollections();
    // Assignment 7 makes this collection the one element 1 leads to. Emptying its members leaves
    // each field with a single failed member lookup.
    auto density = m.item<ref::CollectionObj>("density_collection", kCollection);
    density->members = NewMemberList();
    m.host.model()->diagnostics()->messages.clear();
    EXPECT_EQ(Fields(Tx(*Compute("read_pv_current_and_percent_range"), 0).reply), Reply({"-", "-"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{nothing131, nothing94}));

    // A member that is not a variable.
    ComputeArraysAndCollections();
    auto& members = dynamic_cast<ref::MemberListObj&>(*density->members);
    // find returns a const pointer, hence the const_cast. Pointing ANALOG_VALUE at a menu breaks
    // only the first field; the percent of range still resolves.
    const_cast<ref::CollectionMemberObj*>(members.find("ANALOG_VALUE"))->reference = MakeId("root_menu", kMenu);
    m.host.model()->diagnostics()->messages.clear();
    EXPECT_EQ(Fields(Tx(*Compute("read_pv_current_and_percent_range"), 0).reply), Reply({"-", "flow_percent_range"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{notVariable94}));
}

TEST_F(Commands, ProceduresAppendToTheTransactionsTheCommandBrings) {
    // The model's own command object is used instead of a fresh one, so a second computation sees
    // what the first left behind.
    auto c = m.item<ref::CommandObj>("read_member_of_array_4", kCommand);
    Ref<DDHartCommand> obj = c;
    catalogue::ComputeCmdAttrs(*m.host.kernel(), *m.host.model(), "read_member_of_array_4", obj);
    ASSERT_EQ(c->transactions->items.size(), 2u);
    EXPECT_EQ(Tx(*c, 0).number, 1);
    EXPECT_EQ(Tx(*c, 1).number, 2);
    auto firstCodes = c->responseCodes;
    // A second computation on the same object appends two more transactions (2 becomes 4) but
    // replaces the response code list.
    catalogue::ComputeCmdAttrs(*m.host.kernel(), *m.host.model(), "read_member_of_array_4", obj);
    EXPECT_EQ(c->transactions->items.size(), 4u);
    EXPECT_NE(c->responseCodes, firstCodes);  // a new list on every call
}

}  // namespace
}  // namespace kvx
