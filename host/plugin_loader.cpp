/*
 * Opens a plug-in module with dlopen and takes it through the host protocol in order: DllMain
 * attach when exported, a presence check of the four required Lib entry points, LibInitialize when
 * exported, then one descriptor per class from LibClassDesc. A failure after dlopen closes the
 * module again and returns null, with an error that starts with the file name. unload reverses the
 * steps: LibShutdown only once initialisation succeeded, then DllMain detach, then dlclose. The
 * destructor runs unload. The accessors look their entry point up again on each call and give
 * empty values once the module is closed.
 */
#include "host/plugin_loader.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/max/max_types.h"
#include "platform/max/plugin_entry.h"
#include "platform/win/module.h"

// The module's entry point `fn` (declared in platform/max/plugin_entry.h) as a pointer of its
// declared type; null when the module does not export it.
#define MODULE_ENTRY(handle, fn) reinterpret_cast<decltype(&fn)>(dlsym(handle, #fn))

namespace {
// More classes than any module declares: a larger count is a broken module.
constexpr int kMaxClasses = 1000;
}  // namespace

std::unique_ptr<LoadedPlugin> LoadedPlugin::load(const std::string& path, std::string& error) {
    std::string name = std::filesystem::path(path).filename().string();
    std::error_code ec;
    // The error_code overload gives false instead of throwing when the path is missing or cannot
    // be examined, so both cases get the same message.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = name + ": plug-in file not found (" + path + ")";
        return nullptr;
    }
    // RTLD_NOW resolves every undefined symbol now, so a module with a missing dependency fails
    // here with dlerror's text rather than later inside a call; RTLD_LOCAL keeps its symbols out
    // of the lookup of modules opened after it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = name + ": could not load the module (" + (why ? why : "unknown reason") + ")";
        return nullptr;
    }
    std::unique_ptr<LoadedPlugin> p(new LoadedPlugin());
    p->path_ = path;
    p->fileName_ = name;
    p->handle_ = handle;
    if (auto dllMain = MODULE_ENTRY(handle, DllMain)) {
        // A refused attach closes the module directly rather than through unload, so no detach
        // follows it; clearing handle_ leaves nothing for p's destructor to do.
        if (!dllMain(static_cast<HINSTANCE>(handle), DLL_PROCESS_ATTACH, nullptr)) {
            error = name + ": DllMain refused to attach";
            dlclose(handle);
            p->handle_ = nullptr;
            return nullptr;
        }
    }
    // Checked only for presence; this check is what lets LibNumberClasses and LibClassDesc below
    // be called without a null test.
    const char* required[] = {"LibDescription", "LibNumberClasses", "LibClassDesc", "LibVersion"};
    for (const char* r : required) {
        if (!dlsym(handle, r)) {
            error = name + ": not a plug-in (no " + r + ")";
            p->unload();
            return nullptr;
        }
    }
    if (auto init = MODULE_ENTRY(handle, LibInitialize)) {
        if (!init()) {
            error = name + ": LibInitialize failed";
            p->unload();
            return nullptr;
        }
    }
    // Set before the class count is read so that every later failure reaches LibShutdown through
    // unload.
    p->initialised_ = true;
    int n = MODULE_ENTRY(handle, LibNumberClasses)();
    // A count of 1001, or any negative one, is refused before descriptors are read.
    if (n < 0 || n > kMaxClasses) {
        error = name + ": LibNumberClasses returned " + std::to_string(n);
        p->unload();
        return nullptr;
    }
    auto classDesc = MODULE_ENTRY(handle, LibClassDesc);
    for (int i = 0; i < n; ++i) {
        ClassDesc* d = classDesc(i);
        if (!d) {
            error = name + ": LibClassDesc(" + std::to_string(i) + ") returned no descriptor";
            p->unload();
            return nullptr;
        }
        // The descriptors belong to the module: they stay usable only until unload clears this
        // list and closes it.
        p->classes_.push_back(d);
    }
    return p;
}

LoadedPlugin::~LoadedPlugin() {
    unload();
}

void LoadedPlugin::unload() {
    if (!handle_) return;
    if (initialised_) {
        if (auto shutdown = MODULE_ENTRY(handle_, LibShutdown)) shutdown();
        initialised_ = false;
    }
    // handle_ is only non-null here after an accepted attach (or a module without DllMain), so
    // detach always pairs with an attach.
    if (auto dllMain = MODULE_ENTRY(handle_, DllMain))
        dllMain(static_cast<HINSTANCE>(handle_), DLL_PROCESS_DETACH, nullptr);
    classes_.clear();
    dlclose(handle_);
    handle_ = nullptr;
}

std::wstring LoadedPlugin::description() const {
    auto f = handle_ ? MODULE_ENTRY(handle_, LibDescription) : nullptr;
    const MCHAR* d = f ? f() : nullptr;
    // A module without LibDescription, or one that returns null, gives an empty string.
    return d ? d : L"";
}

ULONG LoadedPlugin::version() const {
    auto f = handle_ ? MODULE_ENTRY(handle_, LibVersion) : nullptr;
    return f ? f() : 0;
}

bool LoadedPlugin::canAutoDefer() const {
    auto f = handle_ ? MODULE_ENTRY(handle_, CanAutoDefer) : nullptr;
    // A missing CanAutoDefer counts as no.
    return f && f() != 0;
}

void* LoadedPlugin::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

Animatable* LoadedPlugin::createObject(ClassDesc* desc, bool loading) {
    if (!desc) return nullptr;
    // Create's void* is turned back into Animatable* by the host's convention; a null from Create
    // passes through as null.
    return static_cast<Animatable*>(desc->Create(loading ? TRUE : FALSE));
}
