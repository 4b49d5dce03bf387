#pragma once
// Loading a plug-in module the way the host application does: open the module, call its DllMain
// with the attach reason (the Windows loader would), check its protocol entry points, call
// LibInitialize, and read its class descriptors; at the end LibShutdown, DllMain with the detach
// reason and close the module.
//
// A module is outside input: a missing file, a file that is not a loadable module or lacks the
// entry points, a failed LibInitialize, or a descriptor list with nulls gives a clear error and
// leaves nothing loaded.
//
// A descriptor's Create returns the new object as `void*`; by this host's convention it is the
// object's `Animatable*` (createObject below turns it back).
#include <memory>
#include <string>
#include <vector>

#include "platform/max/plugin_api.h"

class LoadedPlugin {
public:
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Loads and initialises the module at `path`; null with `error` set on failure.
    static std::unique_ptr<LoadedPlugin> load(const std::string& path, std::string& error);

    // Shuts the plug-in down and closes the module (also done by the destructor). Objects made
    // from its classes must be gone first: their code lives in the module.
    void unload();

    const std::string& path() const { return path_; }
    const std::string& fileName() const { return fileName_; }
    std::wstring description() const;
    ULONG version() const;
    bool canAutoDefer() const;
    const std::vector<ClassDesc*>& classes() const { return classes_; }
    // A symbol the module exports, or null.
    void* symbol(const char* name) const;

    // Creates an object through `desc` (loading = TRUE for a scene load); null when Create fails.
    static Animatable* createObject(ClassDesc* desc, bool loading);

private:
    LoadedPlugin() = default;
    std::string path_, fileName_;
    void* handle_ = nullptr;
    bool initialised_ = false;
    std::vector<ClassDesc*> classes_;
};
