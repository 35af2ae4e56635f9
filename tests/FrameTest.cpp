// Identity answers, module entry points, registration and item dispatch.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "catalogue/commands/Catalogue.h"
#include "catalogue/methods/Catalogue.h"
#include "catalogue/presentation/Catalogue.h"
#include "catalogue/variables/VariableProcedures.h"
#include "host/Registry.h"
#include "refhost/model/VariableObjects.h"
#include "refhost/platform/Module.h"
#include "resources/TypeLibrary.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

using KernelInfoPtr = std::unique_ptr<IKernelInformation, ref::Released<IKernelInformation>>;
using DataModelPtr = std::unique_ptr<IDDDataModel, ref::Released<IDDDataModel>>;

// A private registry file for the length of one test.
class RegistryFile {
public:
    // Each instance gets its own folder, named from the process id and a per-process counter, so
    // concurrent test processes and successive instances never share a registry. Setting
    // KVX_REGISTRY with overwrite 1 points the registry code at a file inside it. The file itself
    // is not created here: a test either writes it or leaves it absent.
    RegistryFile() {
        dir_ = fs::temp_directory_path() / ("kvx-registry-" + std::to_string(::getpid()) + "-" + std::to_string(++n_));
        fs::create_directories(dir_);
        path_ = (dir_ / "registry").string();
        setenv("KVX_REGISTRY", path_.c_str(), 1);
    }
    // The variable is cleared before the folder is removed, so no later code is pointed at a path
    // that no longer exists.
    ~RegistryFile() {
        unsetenv("KVX_REGISTRY");
        fs::remove_all(dir_);
    }
    const std::string& path() const { return path_; }
    fs::path dir() const { return dir_; }

private:
    // Counts instances within one process; combined with the pid it keeps folder names distinct.
    static inline int n_ = 0;
    fs::path dir_;
    std::string path_;
};

TEST(KernelInformation, AnswersWhoTheDeviceIs) {
    ref::ComponentModule module(KVX_COMPONENT_FILE);
    KernelInfoPtr ki(module.CreateKernelInformation(typelib::kKernelInformationClass));
    EXPECT_EQ(ki->ManufacturerName(), "Vantrel");
    EXPECT_EQ(ki->DeviceName(), "Corvex / 80 / V1.05.0x");
    EXPECT_EQ(ki->DeviceDescription(), "Flow (Coriolis - Mass)");
    EXPECT_EQ(ki->ExternalHelpFile(), "");
    EXPECT_EQ(ki->ServerName(), "KVXFLOWDEV_00401.dll");
    // The version string carries a leading space, and the size check pins it to exactly 11
    // characters.
    EXPECT_EQ(ki->GetLocalVersion(), " 1.4.188.39");
    EXPECT_EQ(ki->GetLocalVersion().size(), 11u);
    // Both icons are 48 by 48 pixels at 3 bytes each, so 48 * 48 * 3 = 6912 bytes of pixel data.
    for (int icon = 0; icon < 2; ++icon) {
        auto pic = icon == 0 ? ki->ManufacturerIcon() : ki->DeviceIcon();
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->width, 48);
        EXPECT_EQ(pic->height, 48);
        EXPECT_EQ(pic->bgr.size(), 48u * 48u * 3u);
    }
    EXPECT_NE(ki->ManufacturerIcon()->bgr, ki->DeviceIcon()->bgr);
    // The sentinel values 7 and "keep" reveal any write, so the call must leave all three
    // out-parameters as they were passed.
    int32_t app = 7;
    std::string name = "keep", desc = "keep";
    ki->GetExtMenuDescription(1, app, name, desc);
    EXPECT_EQ(app, 7);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(desc, "keep");
    EXPECT_EQ(ki->ExtMenuEntry(0), "");
    EXPECT_EQ(ki->ExtMenuEntry(1), "");
}

TEST(KernelInformation, StandardMenuEntries) {
    ref::ComponentModule module(KVX_COMPONENT_FILE);
    KernelInfoPtr ki(module.CreateKernelInformation(typelib::kKernelInformationClass));
    // Ids 1 to 12 map to standard menus; 4 and 5 share one menu, and 7 to 10 have none. Ids
    // outside the range, including both int32 extremes, give an empty string.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {1, "UPLOAD_MENU_DTM"},
        {2, "menu_Print_Offline"},
        {3, "menu_Print_Online"},
        {4, "menuObserveTrend"},
        {5, "menuObserveTrend"},
        {6, "__KVX__status_display"},
        {7, ""},
        {8, ""},
        {9, ""},
        {10, ""},
        {11, "menu_Simulation"},
        {12, "__KVX__connection_menu"},
        {0, ""},
        {13, ""},
        {-1, ""},
        {INT32_MAX, ""},
        {INT32_MIN, ""},
    };
    for (const auto& [id, menu] : cases) EXPECT_EQ(ki->StdMenuEntry(id), menu) << id;
}

TEST(KernelInformation, ServerPathFollowsTheComponentFile) {
    RegistryFile reg;
    // The component is copied under another name into a folder of its own. ServerPath follows the
    // folder the file was loaded from, while ServerName stays fixed whatever the file is called.
    // canonical is used because the temporary path may pass through links.
    fs::path copy = reg.dir() / "elsewhere" / "renamed-component.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(KVX_COMPONENT_FILE, copy);
    ref::ComponentModule module(copy.string());
    KernelInfoPtr ki(module.CreateKernelInformation(typelib::kKernelInformationClass));
    EXPECT_EQ(ki->ServerPath(), fs::canonical(copy.parent_path()).string());
    EXPECT_EQ(ki->ServerName(), "KVXFLOWDEV_00401.dll");
}

TEST(Module, RegisterLoadCreateReleaseUnregister) {
    RegistryFile reg;
    {
        // A foreign key is seeded first, so the test can check that registering and unregistering
        // keep entries the component does not own.
        std::ofstream f(reg.path());
        f << "# kvx registry 1\nSoftware\\Other\\Key=keep me\n";
    }
    {
        // The module is scoped so that it is unloaded before the registry is read back.
        ref::ComponentModule module(KVX_COMPONENT_FILE);
        ASSERT_EQ(module.Register(), kOk);
    }
    auto all = registry::Load();
    std::string cls = "CLSID\\" + typelib::kDataModelClass.ToString();
    EXPECT_EQ(all.at(cls + "\\InprocServer32\\ThreadingModel"), "Apartment");
    EXPECT_EQ(all.at("CLSID\\" + typelib::kKernelInformationClass.ToString() + "\\InprocServer32\\ThreadingModel"),
              "Apartment");
    // The type library key holds an id this test does not know, so the loop accepts any key of the
    // form TypeLib\...\1.0 whose value is the library name.
    bool typeLib = false;
    for (const auto& [k, v] : all)
        typeLib = typeLib || (k.starts_with("TypeLib\\") && k.ends_with("\\1.0") && v == "KVXFLOWDEV_00401");
    EXPECT_TRUE(typeLib);

    std::string path = ref::ComponentModule::RegisteredPath();
    // RegisteredPath answers with the canonical path of the file that registered itself.
    EXPECT_EQ(path, fs::canonical(KVX_COMPONENT_FILE).string());
    {
        ref::ComponentModule module(path);
        // CanUnloadNow returns kOk only while no objects are alive. It returns kFalseResult while
        // either object is held, and returns kOk again only once both are released.
        EXPECT_EQ(module.CanUnloadNow(), kOk);
        IDDDataModel* dm = module.CreateDataModel(typelib::kDataModelClass);
        IKernelInformation* ki = module.CreateKernelInformation(typelib::kKernelInformationClass);
        EXPECT_EQ(module.CanUnloadNow(), kFalseResult);
        ki->Release();
        EXPECT_EQ(module.CanUnloadNow(), kFalseResult);
        dm->Release();
        EXPECT_EQ(module.CanUnloadNow(), kOk);
        // Unregister is called while the module is still loaded, inside its scope.
        ASSERT_EQ(module.Unregister(), kOk);
    }
    // Released by the host, the module is really gone from the process.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    auto after = registry::Load();
    // After unregistering, only the seeded foreign key is left, and asking for the registered path
    // throws HostError.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at("Software\\Other\\Key"), "keep me");
    EXPECT_THROW(ref::ComponentModule::RegisteredPath(), HostError);
}

TEST(Module, DamagedRegistryIsReportedAndKept) {
    RegistryFile reg;
    // A line without an equals sign makes the file unparseable. Register must fail and leave the
    // file byte for byte as it was, and Load must throw HostError.
    const std::string damaged = "# kvx registry 1\nno equals sign here\n";
    {
        std::ofstream f(reg.path());
        f << damaged;
    }
    ref::ComponentModule module(KVX_COMPONENT_FILE);
    EXPECT_NE(module.Register(), kOk);
    std::ifstream in(reg.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, damaged);
    EXPECT_THROW(registry::Load(), HostError);
}

// A registry file reached through a link, with permissions of its own: a change writes the file the
// link names and keeps its permission bits, and leaves nothing else in the folder.
TEST(Module, RegistryChangesKeepTheLinkAndThePermissions) {
    RegistryFile reg;
    const fs::path real = reg.dir() / "real-registry";
    // The real file gets mode 0600, and the link uses the relative target "real-registry", which
    // resolves in the same folder.
    std::ofstream(real) << "# kvx registry 1\nSoftware\\Other\\Key=keep me\n";
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real-registry", reg.path());

    registry::Set({{"Software\\Added", "new"}});

    EXPECT_TRUE(fs::is_symlink(reg.path()));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(real);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header line stays first, and the new key is expected ahead of the existing one.
    EXPECT_EQ(text, "# kvx registry 1\nSoftware\\Added=new\nSoftware\\Other\\Key=keep me\n");
    // Exactly two entries are allowed: the real file and the link. Any temporary file left behind
    // by the write would raise the count to 3.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(reg.dir())) ++entries;
    EXPECT_EQ(entries, 2);
}

TEST(Module, RejectsWhatIsNotAComponent) {
    EXPECT_THROW(ref::ComponentModule("/nonexistent/component.so"), HostError);
    IClassFactory* factory = nullptr;
    ref::ComponentModule module(KVX_COMPONENT_FILE);
    // Flipping the lowest bit of d1 gives a class id the module does not serve, so creation
    // throws.
    Guid other = typelib::kDataModelClass;
    other.d1 ^= 1;
    EXPECT_THROW(module.CreateDataModel(other), HostError);
    (void)factory;
}

TEST(Module, ClassesAnswerOnlyTheirInterfaces) {
    ref::ComponentModule module(KVX_COMPONENT_FILE);
    DataModelPtr dm(module.CreateDataModel(typelib::kDataModelClass));
    // out starts as a non-null value, so the test can see the failed query reset it to nullptr.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(dm->QueryInterface(kIID_IKernelInformation, &out), kErrNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dm->QueryInterface(kIID_IDDDataModel, &out), kOk);
    // A successful query adds a reference, which is dropped here.
    static_cast<IDDDataModel*>(out)->Release();
    // The data model's class id is refused when kernel information is asked for.
    EXPECT_THROW(module.CreateKernelInformation(typelib::kDataModelClass), HostError);
}

// --- Creation and dispatch -------------------------------------------------------------

class DataModel : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so module exists before dm is created from it.
    // They are destroyed in reverse order, so dm is released, then h, then the module is unloaded.
    DataModel() : module(KVX_COMPONENT_FILE), dm(module.CreateDataModel(typelib::kDataModelClass)) {}
    // Every Init member receives the same model and the same two lists.
    void initAll() {
        dm->InitVariables(h.model(), h.commandList(), h.relationList());
        dm->InitCommands(h.model(), h.commandList(), h.relationList());
        dm->InitCollections(h.model(), h.commandList(), h.relationList());
        dm->InitMenus(h.model(), h.commandList(), h.relationList());
        dm->InitEditDisplays(h.model(), h.commandList(), h.relationList());
        dm->InitMethods(h.model(), h.commandList(), h.relationList());
        dm->InitRelations(h.model(), h.commandList(), h.relationList());
        dm->InitArrays(h.model(), h.commandList(), h.relationList());
    }
    // Names are collected in list order, so comparisons also check the order of creation.
    std::vector<std::string> listNames(const ref::ItemRefListObj& list) {
        std::vector<std::string> out;
        for (const auto& id : list.entries()) out.push_back(id->Name());
        return out;
    }
    ref::ComponentModule module;
    ref::HostModel h;
    DataModelPtr dm;
};

TEST_F(DataModel, InitMembersCreateEveryItemInCreationOrder) {
    // InitCommands fills only the command list, in kCommandNames order, and leaves the relation
    // list empty.
    dm->InitCommands(h.model(), h.commandList(), h.relationList());
    EXPECT_EQ(listNames(*h.commandList()),
              std::vector<std::string>(cmds::kCommandNames.begin(), cmds::kCommandNames.end()));
    EXPECT_EQ(h.relationList()->Count(), 0);
    dm->InitRelations(h.model(), h.commandList(), h.relationList());
    EXPECT_EQ(listNames(*h.relationList()),
              std::vector<std::string>(pres::kRelationNames.begin(), pres::kRelationNames.end()));
    // InitRelations fills the relation list without changing the 21 commands. The remaining Init
    // members add to neither list, so the counts stay at 21 and 32.
    EXPECT_EQ(h.commandList()->Count(), 21);
    for (auto init : {&IDDDataModel::InitVariables, &IDDDataModel::InitCollections, &IDDDataModel::InitMenus,
                      &IDDDataModel::InitEditDisplays, &IDDDataModel::InitMethods, &IDDDataModel::InitArrays})
        ((*dm).*init)(h.model(), h.commandList(), h.relationList());
    EXPECT_EQ(h.commandList()->Count(), 21);
    EXPECT_EQ(h.relationList()->Count(), 32);

    // Every kind, in its creation order, registered once.
    std::map<int32_t, std::vector<std::string>> byKind;
    // Items are grouped by their Kind, keeping the model's order within each kind.
    for (const auto& item : h.model()->items()->items()) {
        auto* c = dynamic_cast<ref::ItemCommon*>(item.get());
        byKind[c->id()->Kind()].push_back(c->id()->Name());
    }
    auto names = [](const auto& arr) { return std::vector<std::string>(arr.begin(), arr.end()); };
    EXPECT_EQ(byKind[kVariable], names(vars::kVariableNames));
    EXPECT_EQ(byKind[kCommand], names(cmds::kCommandNames));
    EXPECT_EQ(byKind[kMenu], names(pres::kMenuNames));
    EXPECT_EQ(byKind[kMethod], names(meth::kMethodNames));
    EXPECT_EQ(byKind[kRelation], names(pres::kRelationNames));
    EXPECT_EQ(byKind[kItemArray], names(cmds::kArrayNames));
    EXPECT_EQ(byKind[kCollection], names(cmds::kCollectionNames));
    // The sum comes to 539 items. The 21 and 32 in it match the command and relation counts
    // checked above.
    EXPECT_EQ(h.model()->items()->Count(), 406 + 21 + 46 + 18 + 32 + 8 + 8);
    EXPECT_EQ(byKind[kVariable].front(), "company_identification_code");
    EXPECT_EQ(byKind[kVariable].back(), "__KVX__InterfaceVersion");
}

TEST_F(DataModel, CreationCallPattern) {
    // The recorder is cleared first, so only the calls made by InitCommands are examined.
    h.recorder().clear();
    dm->InitCommands(h.model(), h.commandList(), h.relationList());
    const auto& c = h.recorder().calls;
    ASSERT_GE(c.size(), 6u);
    // Define, the list entry, SetId, Items.Add of the item's common form.
    EXPECT_EQ(c[0].op, "Define");
    EXPECT_EQ(c[0].args[0].text(), "read_unique_identifier");
    EXPECT_EQ(c[0].args[1].intValue(), kCommand);
    EXPECT_EQ(c[1].target, "CommandList");
    EXPECT_EQ(c[1].op, "Add");
    // Recorded arguments are held as text, so an object argument is matched by the target name it
    // was recorded under.
    EXPECT_EQ(c[1].args[0].text(), c[0].target);  // the same ItemId object
    EXPECT_EQ(c[1].args[1].intValue(), 0);
    EXPECT_EQ(c[2].op, "SetId");
    EXPECT_EQ(c[2].args[0].text(), c[0].target);
    EXPECT_EQ(c[3].op, "Items");
    EXPECT_EQ(c[4].op, "AsItem");
    // The target must start with "ItemCollection#", which is 15 characters long. Only that prefix
    // is pinned; the suffix is copied from the target itself.
    EXPECT_EQ(c[5].target, "ItemCollection#" + c[5].target.substr(15));
    EXPECT_EQ(c[5].op, "Add");
}

TEST_F(DataModel, UnknownNamesLeaveObjectsUntouched) {
    initAll();
    auto tag = h.findAs<ref::VariableObj>("tag", kVariable);
    Ref<DDVariable> obj = tag;
    tag->SetValidity(kFalse);
    h.recorder().clear();
    // Names must match exactly. Changes of case, added spaces, an empty name or an unknown name
    // all leave the object unchanged, return the validity already set, and record no host calls.
    for (std::string name : {"Tag", "tag ", " tag", "", "TAG", "no_such_item"}) {
        Ref<DDVariable> before = obj;
        EXPECT_EQ(dm->ComputeVarAttrs(h.kernel(), h.model(), name, obj), before) << name;
        EXPECT_EQ(obj, before);
        EXPECT_EQ(dm->ComputeVarValidity(h.kernel(), h.model(), name, obj), kFalse) << name;
        EXPECT_EQ(dm->ComputeVarType(h.kernel(), h.model(), name, obj), before);
    }
    // gtest evaluates the streamed message only when the check fails, and it fails only when calls
    // is non-empty, so front() is valid there.
    EXPECT_TRUE(h.recorder().calls.empty())
        << h.recorder().calls.front().target << "." << h.recorder().calls.front().op;

    auto method = h.findAs<DDMethod>("TrimmCurrOutp1", kMethod);
    VBool inAbort = kFalse;
    // The method is named in lowercase here, so the mismatched case runs nothing.
    dm->ExecuteMethodBody(h.kernel(), h.model(), "trimmcurroutp1", method, inAbort);
    EXPECT_TRUE(h.recorder().calls.empty());

    Ref<DDItem> any = tag;
    // These three computations return the item unchanged and call nothing, even for the known
    // names "tag" and "root_menu".
    for (std::string name : {"tag", "unknown", "root_menu"}) {
        EXPECT_EQ(dm->ComputeEditDisplayAttrs(h.kernel(), h.model(), name, any), any);
        EXPECT_EQ(dm->ComputeUnitSpecifier(h.kernel(), h.model(), name, any), any);
        EXPECT_EQ(dm->ComputeWriteAsOneSpecifier(h.kernel(), h.model(), name, any), any);
    }
    EXPECT_TRUE(h.recorder().calls.empty());
}

TEST_F(DataModel, VarTypeRunsTheWholeAttributeProcedure) {
    initAll();
    // SYSUNITMASSFLOW is set before either run, so both runs see the same host state.
    h.setValue("SYSUNITMASSFLOW", Variant::i2(6));
    auto var = h.findAs<DDVariable>("MEASVARMASSFLOW", kVariable);
    h.recorder().clear();
    Ref<DDVariable> obj = var;
    EXPECT_EQ(dm->ComputeVarAttrs(h.kernel(), h.model(), "MEASVARMASSFLOW", obj), var);
    auto attrs = h.recorder().calls;
    h.recorder().clear();
    EXPECT_EQ(dm->ComputeVarType(h.kernel(), h.model(), "MEASVARMASSFLOW", obj), var);
    auto type = h.recorder().calls;
    ASSERT_EQ(attrs.size(), type.size());
    // Only the sequence of operation names is compared; targets and arguments are not.
    for (size_t i = 0; i < attrs.size(); ++i) EXPECT_EQ(attrs[i].op, type[i].op) << i;
}

TEST_F(DataModel, CompilerAttrsAreNewAndEmpty) {
    // Each call returns a distinct, empty collection.
    auto a = dm->GetCompilerAttrs();
    auto b = dm->GetCompilerAttrs();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Count(), 0);
    EXPECT_EQ(b->Count(), 0);
}

// The hash lookup answers exactly as the first-match comparison in creation order.
template <size_t N>
void ExpectSameAsLinearScan(int32_t kind, const std::array<std::string_view, N>& names) {
    // linear returns the first index whose name equals n, or -1 if none does.
    constexpr auto linear = [](const auto& all, std::string_view n) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == n) return static_cast<int>(i);
        return -1;
    };
    for (std::string_view n : names) {
        EXPECT_EQ(catalogue::IndexOf(kind, n), linear(names, n)) << n;
        // Each name is probed in uppercase, with a trailing space, and without its last character.
        // A probe may happen to equal another name in the table; the lookup must then agree with
        // the linear scan's index.
        std::string upper(n), trailing = std::string(n) + " ", prefix(n.substr(0, n.size() - 1));
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const auto& probe : {upper, trailing, prefix})
            EXPECT_EQ(catalogue::IndexOf(kind, probe), linear(names, probe)) << probe;
    }
    // The empty name is never found.
    EXPECT_EQ(catalogue::IndexOf(kind, ""), -1);
}

TEST(Dispatch, HashLookupMatchesCreationOrderComparison) {
    // Every kind's name table goes through the same comparison.
    ExpectSameAsLinearScan(kVariable, vars::kVariableNames);
    ExpectSameAsLinearScan(kCommand, cmds::kCommandNames);
    ExpectSameAsLinearScan(kItemArray, cmds::kArrayNames);
    ExpectSameAsLinearScan(kCollection, cmds::kCollectionNames);
    ExpectSameAsLinearScan(kMenu, pres::kMenuNames);
    ExpectSameAsLinearScan(kRelation, pres::kRelationNames);
    ExpectSameAsLinearScan(kMethod, meth::kMethodNames);
}

}  // namespace
}  // namespace kvx
