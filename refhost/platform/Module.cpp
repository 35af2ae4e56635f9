// Component module loading.
#include "refhost/platform/Module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/Registry.h"

namespace kvx::ref {

namespace {

// The machine this host runs on, as ELF names it: the only one whose modules it can load.
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kMachine = EM_PPC64;
#else
#error "the ELF machine of this platform is not known here"
#endif
// Compared with e_ident[EI_DATA], so a little-endian host accepts only ELFDATA2LSB files.
constexpr unsigned char kByteOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Why the system loader must not be given `path`, or "" when it is a shared object of this
// machine whose program headers and loaded segments lie within the file. The loader maps
// segments without looking at the file's size, and touching a page beyond the end of a cut-off
// file stops the whole process; this check keeps such a file away from it.
std::string WhyNotLoadable(const std::string& path) {
    // If the open fails, the errno text, such as for a missing file, is the reason returned.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string why;
    // pread reads at an absolute offset, so no file position is shared between reads. A short read
    // counts as failure, just like an error.
    auto read = [&](void* into, size_t size, uint64_t at) {
        return ::pread(fd, into, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
    };
    // If fstat fails, size is 0 and st stays zeroed; its mode then fails S_ISREG, giving "not a
    // regular file".
    const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    Elf64_Ehdr h{};
    // The first failed check sets the reason and ends the chain. The header test divides instead
    // of multiplying so it cannot overflow: with a 1000-byte file, e_phoff 900 and two 56-byte
    // headers, (1000-900)/56 is 1, which is less than 2, so the file is damaged.
    if (!S_ISREG(st.st_mode))
        why = S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
    else if (size < sizeof h || !read(&h, sizeof h, 0) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0)
        why = "not an ELF file";
    else if (h.e_ident[EI_CLASS] != ELFCLASS64)
        why = "not a 64-bit ELF file";
    else if (h.e_ident[EI_DATA] != kByteOrder)
        why = "an ELF file of the other byte order";
    else if (h.e_machine != kMachine)
        why = "an ELF file for another machine (e_machine " + std::to_string(h.e_machine) + ", this one is " +
              std::to_string(kMachine) + ")";
    else if (h.e_type != ET_DYN)
        why = "not a shared object (ELF type " + std::to_string(h.e_type) + ")";
    else if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phnum == 0 || h.e_phoff > size ||
             (size - h.e_phoff) / sizeof(Elf64_Phdr) < h.e_phnum)
        why = "damaged: its program headers lie outside the file (" + std::to_string(size) + " bytes)";
    // Runs only when every earlier check passed, and stops at the first bad header. Only PT_LOAD
    // segments are checked, with a subtraction to avoid overflow: a 4096-byte file with a segment
    // at offset 4000 of 200 bytes leaves 96, which is less than 200, so it is cut off.
    for (uint16_t i = 0; why.empty() && i < h.e_phnum; ++i) {
        Elf64_Phdr p{};
        if (!read(&p, sizeof p, h.e_phoff + uint64_t{i} * sizeof p))
            why = "damaged: program header " + std::to_string(i) + " cannot be read";
        else if (p.p_type == PT_LOAD && (p.p_offset > size || size - p.p_offset < p.p_filesz))
            why = "damaged or cut off: segment " + std::to_string(i) + " (bytes " + std::to_string(p.p_offset) +
                  " to " + std::to_string(p.p_offset + p.p_filesz) + ") lies beyond the end of the file (" +
                  std::to_string(size) + " bytes)";
    }
    ::close(fd);
    // The descriptor is closed on every path before returning; an empty reason means the file may
    // go to the loader.
    return why;
}

}  // namespace

ComponentModule::ComponentModule(const std::string& path) : path_(path) {
    // A path is a file: without a slash, the loader would search its library folders instead.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // The check opens the same "./"-prefixed name that dlopen will get, so both look at the same
    // file.
    if (const std::string why = WhyNotLoadable(file); !why.empty())
        throw HostError(kErrFail, "loader", "cannot load component " + path + ": " + why);
    // RTLD_NOW resolves every symbol now, so a missing one fails here rather than in a later call.
    // RTLD_LOCAL keeps the module's symbols from satisfying objects loaded after it.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw HostError(kErrFail, "loader", "cannot load component " + path + ": " + (why ? why : "unknown error"));
    }
    getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle_, "DllGetClassObject"));
    canUnload_ = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle_, "DllCanUnloadNow"));
    register_ = reinterpret_cast<DllRegisterServerFn>(dlsym(handle_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<DllUnregisterServerFn>(dlsym(handle_, "DllUnregisterServer"));
    // All four entry points must resolve. Since a throwing constructor never runs the destructor,
    // the handle is closed and cleared here by hand.
    if (!getClassObject_ || !canUnload_ || !register_ || !unregister_) {
        dlclose(handle_);
        handle_ = nullptr;
        throw HostError(kErrFail, "loader", path + " is not a component module (entry points missing)");
    }
    // The description's version must match exactly; a missing export and a differing version both
    // unload the module and throw.
    auto describe = reinterpret_cast<ModuleDescriptionFn>(dlsym(handle_, kModuleDescriptionExport));
    description_ = describe ? describe() : nullptr;
    if (description_ == nullptr || description_->version != kModuleDescriptionVersion) {
        dlclose(handle_);
        handle_ = nullptr;
        throw HostError(kErrFail, "loader",
                        path + " does not describe itself in a form this host reads (" +
                            (description_ ? "description version " + std::to_string(description_->version)
                                          : std::string("no ") + kModuleDescriptionExport) +
                            ")");
    }
}

// Copying is deleted, so each handle is closed by one object only.
ComponentModule::~ComponentModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::string ComponentModule::RegisteredPath() {
    // Registered data-model classes are found by their ProgID entries ("NAME.DDDataModel\CLSID").
    constexpr std::string_view kSuffix = ".DDDataModel\\CLSID";
    std::vector<std::string> found;
    // Every key ending with the suffix has a class identifier as its value; that identifier's
    // InprocServer32 entry names the file, and entries naming no file are skipped.
    for (const auto& [key, value] : registry::Load()) {
        if (!key.ends_with(kSuffix)) continue;
        std::string path = registry::Get("CLSID\\" + value + "\\InprocServer32");
        if (!path.empty()) found.push_back(path);
    }
    if (found.empty())
        throw HostError(kErrClassNotAvailable, "loader", "no component is registered in " + registry::Location());
    if (found.size() > 1) {
        std::string list;
        // Joins the paths with ", ", so two entries give "a.so, b.so".
        for (const auto& f : found) list += (list.empty() ? "" : ", ") + f;
        throw HostError(kErrClassNotAvailable, "loader",
                        "several components are registered (" + list + "); choose one with --component");
    }
    return found.front();
}

void* ComponentModule::create(const Guid& clsid, const Guid& iid) {
    IClassFactory* factory = nullptr;
    // The class factory is fetched first; the object of the asked-for interface comes from it.
    int32_t hr = getClassObject_(clsid, kIID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (hr != kOk || factory == nullptr)
        throw HostError(hr, "loader", "the component offers no class " + clsid.ToString());
    void* object = nullptr;
    hr = factory->CreateInstance(nullptr, iid, &object);
    // Released before the result is checked, so the factory is given back whether creation worked
    // or not.
    factory->Release();
    if (hr != kOk || object == nullptr) throw HostError(hr, "loader", "cannot create " + clsid.ToString());
    return object;
}

IKernelInformation* ComponentModule::CreateKernelInformation(const Guid& clsid) {
    // The cast from void* holds because create asked the factory for exactly this interface.
    return static_cast<IKernelInformation*>(create(clsid, kIID_IKernelInformation));
}

IDDDataModel* ComponentModule::CreateDataModel(const Guid& clsid) {
    return static_cast<IDDDataModel*>(create(clsid, kIID_IDDDataModel));
}

}  // namespace kvx::ref
