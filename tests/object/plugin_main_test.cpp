// The fluid plug-in's entry points, class descriptors, parameter block, scripting interface and
// scene notifications.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "fluid/colliders/domain_motion.h"
#include "fluid/engine/event_log.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_fields.h"
#include "fluid/panel/panel_window.h"
#include "plugin_test_helper.h"

using namespace plugin_test;

namespace {
// Reads the whole file in binary mode, so line endings come back unchanged, which the exact
// closing-line match in the shutdown test relies on. A file that cannot be opened gives an empty
// string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// The size check runs first, so compare never gets a start position past the end. An empty tail
// always matches.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

TEST(PluginExports, LibraryEntryPoints) {
    EXPECT_EQ(std::wstring(LibDescription()), L"PellimarFluid - GPU FLIP fluid simulation");
    EXPECT_EQ(LibNumberClasses(), 2);
    EXPECT_EQ(LibClassDesc(0), GetPellimarFluidDesc());
    EXPECT_EQ(LibClassDesc(1), GetPellimarFluidLegacyDesc());
    // The values are one below the range, one past the end and far past it.
    for (int bad : {-1, 2, 1000}) EXPECT_EQ(LibClassDesc(bad), nullptr) << bad;
    EXPECT_EQ(LibVersion(), 0x71484600u);  // the 2027 SDK: release 29000, API 70
    EXPECT_EQ(CanAutoDefer(), 1u);
    EXPECT_EQ(NvOptimusEnablementCuda, 1u);
}

// Both descriptors share name, category, superclass and module handle. They differ only in
// visibility, internal name and class id.
TEST(PluginExports, DescriptorsDifferOnlyInVisibilityNameAndId) {
    struct Row {
        ClassDesc* desc;
        int isPublic;
        const wchar_t* internalName;
        Class_ID id;
    } rows[] = {
        {GetPellimarFluidDesc(), 1, L"PellimarFluidObject", Class_ID(0xd5a8aef2, 0xbd4b4eca)},
        {GetPellimarFluidLegacyDesc(), 0, L"PellimarFluidObjectLegacy", Class_ID(0x6f21d9b3, 0x41c8a7e5)}};
    // HInstance reports the module stored by DllMain. This test has no fixture, so it attaches
    // here and detaches after, leaving no module stored for later tests.
    DllMain(kModule, DLL_PROCESS_ATTACH, nullptr);
    for (const Row& r : rows) {
        EXPECT_EQ(r.desc->IsPublic(), r.isPublic);
        EXPECT_EQ(std::wstring(r.desc->ClassName()), L"PellimarFluid");
        EXPECT_EQ(std::wstring(r.desc->NonLocalizedClassName()), L"PellimarFluid");
        EXPECT_EQ(std::wstring(r.desc->InternalName()), r.internalName);
        EXPECT_EQ(r.desc->SuperClassID(), 0x10u);
        EXPECT_EQ(r.desc->ClassID(), r.id);
        EXPECT_EQ(std::wstring(r.desc->Category()), L"PellimarFX");
        EXPECT_EQ(r.desc->HInstance(), kModule);
    }
    DllMain(kModule, DLL_PROCESS_DETACH, nullptr);
}

// The test attaches twice, with thread notifications in between. Every call must return TRUE, and
// the stored handle is the one passed.
TEST(PluginExports, DllMainStoresTheModuleAndRegistersTheRollupDialog) {
    HINSTANCE module = reinterpret_cast<HINSTANCE>(0x7b000);
    int before = commonControlsInitCount();
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_ATTACH})
        EXPECT_EQ(DllMain(module, reason, nullptr), TRUE) << reason;
    EXPECT_EQ(pluginModuleHandle(), module);
    EXPECT_TRUE(threadLibraryCallsDisabled(module));
    EXPECT_LE(commonControlsInitCount() - before, 1);  // the first attach of the process only
    // The delta check alone would pass with zero new inits. An earlier test in this process may
    // already have done the one init, so the total is checked too.
    EXPECT_GE(commonControlsInitCount(), 1);
    // The rollup dialog is looked up under the module handle given to DllMain. It has nine
    // controls with ids 3001 through 3009.
    const DialogTemplate* d = findDialogResource(module, IDD_PELLIMARFLUID_ROLLUP);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 108);
    EXPECT_EQ(d->height, 132);
    std::set<int> ids;
    for (const DialogItemTemplate& item : d->items) ids.insert(item.id);
    EXPECT_EQ(ids, (std::set<int>{3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009}));
    EXPECT_EQ(DllMain(module, DLL_PROCESS_DETACH, nullptr), TRUE);
    // Detach unregisters the dialog, so a lookup under the same handle now finds nothing.
    EXPECT_EQ(findDialogResource(module, IDD_PELLIMARFLUID_ROLLUP), nullptr);
}

// The block sits at reference 0 of the objects and is owned by the public descriptor only. Objects
// made by the legacy descriptor still get it, as the creation test checks.
TEST(PluginExports, OneIntParameterBlock) {
    ParamBlockDesc2* pb = GetPellimarFluidParams();
    EXPECT_EQ(pb->ID(), 0);
    EXPECT_EQ(pb->Flags() & P_AUTO_CONSTRUCT, P_AUTO_CONSTRUCT);
    EXPECT_EQ(pb->RefNo(), 0);
    EXPECT_EQ(pb->ClassDescriptor(), GetPellimarFluidDesc());
    ASSERT_EQ(pb->Count(), 1);
    const ParamDef* p = pb->GetParamDefByID(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::wstring(p->name), L"maxParticles");
    EXPECT_EQ(p->type, TYPE_INT);
    EXPECT_EQ(p->def.i, 1000000);
    EXPECT_TRUE(p->hasRange);
    EXPECT_EQ(p->rangeMin.i, 1000);
    EXPECT_EQ(p->rangeMax.i, 10000000);
    EXPECT_EQ(GetPellimarFluidDesc()->GetParamBlockDescByID(0), pb);
}

// Create(TRUE) is the scene-load path and leaves the process-wide settings alone. Create(FALSE)
// overwrites them with factory defaults.
TEST_F(PluginFixture, CreateAppliesFactoryDefaultsUnlessLoading) {
    FluidSettings defaults;
    // Expected values come from writeFactoryDefaults on a fresh FluidSettings rather than from
    // copied numbers.
    writeFactoryDefaults(defaults);
    // A marker value: if Create(TRUE) reset the settings, domX would no longer read 123.
    settingsBlock().domX = 123.f;
    void* loaded = GetPellimarFluidDesc()->Create(TRUE);
    EXPECT_EQ(settingsBlock().domX, 123.f);  // a scene load keeps the settings
    void* created = GetPellimarFluidLegacyDesc()->Create(FALSE);
    EXPECT_EQ(settingsBlock().domX, defaults.domX);  // also when other fluid objects exist
    for (void* v : {loaded, created}) {
        // dynamic_cast cannot start from void*, so the pointer is first given the static type
        // Animatable*.
        auto* obj = dynamic_cast<PellimarFluidObject*>(static_cast<Animatable*>(v));
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->ClassID(), PELLIMARFLUID_CLASS_ID);  // the legacy id saves back as the public one
        ASSERT_NE(obj->GetParamBlock(0), nullptr);
        EXPECT_EQ(obj->GetParamBlock(0)->GetInt(PELLIMARFLUID_MAX_PARTICLES), 1000000);
        EXPECT_NE(std::find(liveFluidObjects.begin(), liveFluidObjects.end(), obj), liveFluidObjects.end());
        obj->DeleteThis();
    }
    // After both DeleteThis calls the live list is empty, so deletion also unregisters each
    // object.
    EXPECT_TRUE(liveFluidObjects.empty());
}

// LibInitialize adds one handler each for pre-reset, pre-new and post-delete, creates the session
// marker and logs a boot event. LibShutdown undoes each of these and closes the panel once. Counts
// are compared to values taken first, so handlers installed elsewhere do not matter.
TEST_F(PluginFixture, InitialiseAndShutDownFrameTheSession) {
    int reset = notificationHandlerCount(NOTIFY_SYSTEM_PRE_RESET);
    int created = notificationHandlerCount(NOTIFY_SYSTEM_PRE_NEW);
    int deleted = notificationHandlerCount(NOTIFY_SEL_NODES_POST_DELETE);
    ASSERT_EQ(LibInitialize(), 1);
    EXPECT_EQ(notificationHandlerCount(NOTIFY_SYSTEM_PRE_RESET), reset + 1);
    EXPECT_EQ(notificationHandlerCount(NOTIFY_SYSTEM_PRE_NEW), created + 1);
    EXPECT_EQ(notificationHandlerCount(NOTIFY_SEL_NODES_POST_DELETE), deleted + 1);
    EXPECT_TRUE(std::filesystem::exists(logFolder() / "pfx_session.open"));
    const EventRing& ring = eventRing();
    bool boot = false;
    for (int i = 0; i < ring.count; ++i) {
        // Walks newest to oldest, taking head as one past the newest entry. Adding kEventRingSize
        // keeps the left side non-negative before %. For example, with a ring of 8, head 0 and i 0
        // give (0 - 1 + 8) % 8 = 7.
        const EventEntry& e = ring.entries[(ring.head - 1 - i + kEventRingSize) % kEventRingSize];
        if (std::string(e.category) == "boot" && std::string(e.message) == "PellimarFX Vozova v3.90 loading")
            boot = true;
    }
    EXPECT_TRUE(boot);

    int closes = panelCloses();
    ASSERT_EQ(LibShutdown(), 1);
    EXPECT_EQ(panelCloses(), closes + 1);
    EXPECT_EQ(notificationHandlerCount(NOTIFY_SYSTEM_PRE_RESET), reset);
    EXPECT_EQ(notificationHandlerCount(NOTIFY_SYSTEM_PRE_NEW), created);
    EXPECT_EQ(notificationHandlerCount(NOTIFY_SEL_NODES_POST_DELETE), deleted);
    EXPECT_TRUE(endsWith(readFile(logFolder() / "pfx_events.log"), "==== closed cleanly ====\n"));
    EXPECT_FALSE(std::filesystem::exists(logFolder() / "pfx_session.open"));
    // After shutdown, the newest entry, just before head, must be the shutdown message.
    EXPECT_EQ(std::string(ring.entries[(ring.head - 1 + kEventRingSize) % kEventRingSize].message),
              "shutting down");
}

// Round 0 goes through a scene reset and round 1 through a new scene. Each round fills every pick
// list, the container motion and a setting, and opens the panel. Material sources build up, so
// after round r there are r + 1.
TEST_F(PluginFixture, SceneResetAndNewRestoreTheFactoryStateButKeepMaterialSources) {
    ASSERT_EQ(LibInitialize(), 1);
    for (int round = 0; round < 2; ++round) {
        INode* a = addBoxNode(L"A");
        INode* b = addBoxNode(L"B");
        addFluidNode(L"Water");
        addCollider(int32_t(a->GetHandle()));
        addCollider(int32_t(b->GetHandle()));
        scene.SelectNode(b);
        addFloaters();
        addCollider(int32_t(b->GetHandle()));  // a floater is also a collider while floating
        scenePicks.emitterNodes.push_back(int32_t(a->GetHandle()));
        scenePicks.emitterRecords.push_back(defaultEmitterRecord);
        scene.SelectNode(a);
        pickFillShape();
        scenePicks.materialSources.push_back(MaterialSource{int32_t(a->GetHandle()), 3});
        containerMotion.velocity[2] = -5.f;
        containerMotion.centreValid = true;
        settingsBlock().domX = 7.f;
        // Versions are taken before the reset. Each non-empty list's version must rise by exactly
        // one.
        int32_t versions[3] = {scenePicks.colliderListVersion, scenePicks.floaterListVersion,
                               scenePicks.emitterListVersion};
        // Taken before opening, so the single extra close can only come from the scene
        // notification.
        int closes = panelCloses();
        openPanel(kModule, nullptr);
        ASSERT_NE(panelWindow(), nullptr);

        if (round == 0)
            scene.ResetScene();
        else
            scene.NewScene();

        EXPECT_EQ(panelCloses(), closes + 1);
        EXPECT_EQ(panelWindow(), nullptr) << "the reset closes the panel window";
        FluidSettings defaults;
        writeFactoryDefaults(defaults);
        EXPECT_EQ(settingsBlock().domX, defaults.domX);
        EXPECT_TRUE(scenePicks.colliderNodes.empty());
        EXPECT_TRUE(scenePicks.floaterNodes.empty());
        EXPECT_TRUE(scenePicks.floatingBodies.empty());
        EXPECT_TRUE(scenePicks.emitterNodes.empty());
        EXPECT_TRUE(scenePicks.emitterRecords.empty());
        EXPECT_TRUE(scenePicks.fillShapeNodes.empty());
        EXPECT_EQ(scenePicks.fillShapeLabel[0], 0);
        EXPECT_EQ(scenePicks.colliderListVersion, versions[0] + 1);
        EXPECT_EQ(scenePicks.floaterListVersion, versions[1] + 1);
        EXPECT_EQ(scenePicks.emitterListVersion, versions[2] + 1);
        EXPECT_EQ(materialSourceCount(), round + 1);  // the material sources survive
        EXPECT_EQ(containerMotion.velocity[2], 0.f);
        EXPECT_FALSE(containerMotion.centreValid);
        EXPECT_TRUE(liveFluidObjects.empty());
    }
    // Empty lists are not bumped by another reset.
    int32_t versions[3] = {scenePicks.colliderListVersion, scenePicks.floaterListVersion,
                           scenePicks.emitterListVersion};
    scene.ResetScene();
    EXPECT_EQ(scenePicks.colliderListVersion, versions[0]);
    EXPECT_EQ(scenePicks.floaterListVersion, versions[1]);
    EXPECT_EQ(scenePicks.emitterListVersion, versions[2]);
    // Shutdown removes the three notification handlers again, so later tests start without them.
    LibShutdown();
}

// The post-delete handler counts fluid nodes over the whole tree. It destroys the panel only when
// none remain.
TEST_F(PluginFixture, DeletingTheLastFluidNodeClosesThePanelWindowWithoutEvaluating) {
    ASSERT_EQ(LibInitialize(), 1);
    INode* first = addFluidNode(L"Water1");
    // Parenting to a box shows the count descends into children, not only the root's direct
    // children.
    INode* second = addFluidNode(L"Water2", addBoxNode(L"Parent"));  // below another node
    auto* survivor = static_cast<PellimarFluidObject*>(second->GetObjectRef());
    int n = 0;
    countFluidNodes(scene.GetRootNode(), n);
    EXPECT_EQ(n, 2);
    openPanel(kModule, nullptr);
    ASSERT_NE(panelWindow(), nullptr);
    int destroys = panelDestroys();
    EXPECT_TRUE(scene.DeleteNode(first));
    EXPECT_EQ(panelDestroys(), destroys);  // one fluid node is left: the panel stays
    EXPECT_TRUE(IsWindow(panelWindow()));
    // Counting must not evaluate objects. The survivor's validity interval stays empty and its
    // last stepped frame stays -1.
    EXPECT_TRUE(survivor->ivalid.Empty());  // counting did not evaluate the other object
    EXPECT_EQ(survivor->lastSteppedFrame, -1);
    EXPECT_TRUE(scene.DeleteNode(second));
    EXPECT_GT(panelDestroys(), destroys);  // the last one went: the panel window goes
    EXPECT_EQ(panelWindow(), nullptr);
    n = 0;
    countFluidNodes(scene.GetRootNode(), n);
    EXPECT_EQ(n, 0);
    // A null root adds nothing and leaves the running count as it was.
    countFluidNodes(nullptr, n);
    EXPECT_EQ(n, 0);

    // Without a host interface the handler does nothing.
    destroys = panelDestroys();
    // With no host interface the handler must return before touching the scene.
    SetCOREInterface(nullptr);
    NotifyInfo info{NOTIFY_SEL_NODES_POST_DELETE, nullptr};
    onNodesDeleted(nullptr, &info);
    EXPECT_EQ(panelDestroys(), destroys);
    // The scene is restored so LibShutdown and TearDown run with the host installed as usual.
    SetCOREInterface(&scene);
    LibShutdown();
}

// The engine interface is a core interface, found by id and by name, with no class descriptor. It
// has a single function: id 6, writeDiag, taking a string path and returning a bool.
TEST_F(PluginFixture, ScriptingInterfacePublishesWriteDiag) {
    FPInterface* fp = GetCOREInterface(PFLUID_ENGINE_INTERFACE_ID);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp, GetPellimarFluidEngineInterface());
    EXPECT_EQ(findCoreInterface(L"PellimarFluidEngine"), fp);
    const FPInterfaceDesc& d = fp->GetDesc();
    EXPECT_EQ(d.flags & FP_CORE, FP_CORE);
    EXPECT_EQ(d.classDesc, nullptr);
    ASSERT_EQ(d.functions.size(), 1u);
    EXPECT_EQ(d.functions[0].id, 6);
    EXPECT_EQ(d.functions[0].internalName, L"writeDiag");
    EXPECT_EQ(d.functions[0].resultType, TYPE_BOOL);
    ASSERT_EQ(d.functions[0].params.size(), 1u);
    EXPECT_EQ(d.functions[0].params[0].internalName, L"path");
    EXPECT_EQ(d.functions[0].params[0].type, TYPE_STRING);

    // writeDiag writes the diagnostic log at the caller's path and says whether it did.
    const std::filesystem::path logPath = dir_ / "diag.txt";
    FPValue result;
    FPParams path({FPValue::String(logPath.wstring().c_str())});
    EXPECT_EQ(fp->Invoke(6, result, &path), FPS_OK);
    EXPECT_EQ(result.type, TYPE_BOOL);
    EXPECT_TRUE(result.b);
    std::ifstream log(logPath, std::ios::binary);
    std::string head(64, '\0');
    log.read(head.data(), std::streamsize(head.size()));
    // rfind with start 0 only matches at position 0, so this is a starts-with test. The file must
    // open with a UTF-8 byte order mark and a title line ending in CRLF.
    EXPECT_EQ(head.rfind("\xEF\xBB\xBFPellimarFX Vozova v3.90 - diagnostic log\r\n", 0), 0u) << head;

    // A folder that does not exist: false, and nothing is written.
    const std::filesystem::path missing = dir_ / "no_such_folder" / "diag.txt";
    FPParams badPath({FPValue::String(missing.wstring().c_str())});
    EXPECT_EQ(fp->Invoke(6, result, &badPath), FPS_OK);
    EXPECT_FALSE(result.b);
    EXPECT_FALSE(std::filesystem::exists(missing));

    // Only id 6 is served. 0, the neighbours 5 and 7, and -1 all report no such function, even
    // with valid parameters.
    for (FunctionID other : {0, 5, 7, -1}) EXPECT_EQ(fp->Invoke(other, result, &path), FPS_NO_SUCH_FUNCTION);
    // Bad arguments come back as an error value: nothing is thrown and no file is written.
    std::filesystem::remove(logPath);
    FPParams none, wrongType({FPValue::Int(3)});
    EXPECT_EQ(fp->Invoke(6, result, &none), FPS_FAIL);
    EXPECT_EQ(fp->Invoke(6, result, &wrongType), FPS_FAIL);
    // A null parameter pointer fails the same way as a missing argument.
    EXPECT_EQ(fp->Invoke(6, result, nullptr), FPS_FAIL);
    EXPECT_FALSE(std::filesystem::exists(logPath));
}

// The exported C functions read and write settings by name as text. They also add the current
// selection to named pick lists, returning -1 for an unknown list name or when there is no host
// interface.
TEST_F(PluginFixture, HostProgramExportsReadSettingsAndPickNodes) {
    settingsBlock().domX = 12.5f;
    settingsBlock().resolution = 48;
    char buf[64];
    ASSERT_EQ(pfxGetSettingByName("domX", buf, sizeof buf), 1);
    // Floats come back in short form, 12.5 rather than padded decimals.
    EXPECT_STREQ(buf, "12.5");
    ASSERT_EQ(pfxGetSettingByName("resolution", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "48");
    ASSERT_EQ(pfxSetSettingByName("holdText", "blocked: test"), 1);
    ASSERT_EQ(pfxGetSettingByName("holdText", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "blocked: test");
    // Unknown names fail with 0, as do indexed, half-bracketed, empty and non-numeric-index names.
    for (const char* bad : {"noSuchSetting", "domX[1]", "resolution[", "", "domX]", "domX[x]"})
        EXPECT_EQ(pfxGetSettingByName(bad, buf, sizeof buf), 0) << bad;
    // Three bytes cannot hold "12.5" and its terminator. The call returns 0 and leaves an empty
    // string rather than a cut value.
    EXPECT_EQ(pfxGetSettingByName("domX", buf, 3), 0);  // does not fit
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(pfxGetSettingByName(nullptr, buf, sizeof buf), 0);

    INode* a = addBoxNode(L"A");
    INode* fluid = addFluidNode(L"Water");
    scene.SelectNode(a);
    // Both nodes end up selected; only the box is taken as collider and emitter.
    scene.SelectNode(fluid, 0);
    EXPECT_EQ(pfxPickSelected("colliders"), 1);  // the fluid domain is not a collider
    EXPECT_EQ(pfxPickSelected("emitters"), 1);
    EXPECT_EQ(scenePicks.emitterRecords[0].node, int32_t(a->GetHandle()));
    EXPECT_EQ(scenePicks.emitterRecords[0].temperature, scenePicks.emitterDefaultTemperature);
    // Picking a node that is already listed does not bump the emitter list version, which stays at
    // its first value.
    EXPECT_EQ(pfxPickSelected("emitters"), 1);  // already listed
    EXPECT_EQ(scenePicks.emitterListVersion, 1);
    EXPECT_EQ(pfxPickSelected("fill_shapes"), 1);
    EXPECT_EQ(pfxPickSelected("floaters"), 1);
    settingsBlock().resetRequest = 0;
    settingsBlock().sourceSubstance = 99;  // outside the table: substance 0
    // Picking material sources also raises resetRequest to 1.
    EXPECT_EQ(pfxPickSelected("material_sources"), 2);
    EXPECT_EQ(scenePicks.materialSources[0].substance, 0);
    EXPECT_EQ(settingsBlock().resetRequest, 1);
    EXPECT_EQ(pfxPickSelected("nonsense"), -1);
    SetCOREInterface(nullptr);
    EXPECT_EQ(pfxPickSelected("colliders"), -1);
    SetCOREInterface(&scene);
}

// pfxSetSettingChecked stores an accepted value and returns 1. An out-of-range value returns 0,
// keeps the old value and copies the reason cut to fit with a terminator: a 24-byte buffer gets
// the first 23 characters. A null buffer of size 0 is also accepted.
TEST(SettingRanges, CheckedExportCopiesTheReasonCutToFit) {
    resetSettingsProcessState();
    char reason[24];
    EXPECT_EQ(pfxSetSettingChecked("resolution", "64", reason, int(sizeof reason)), 1);
    EXPECT_EQ(settingsBlock().resolution, 64);
    EXPECT_EQ(pfxSetSettingChecked("resolution", "4096", reason, int(sizeof reason)), 0);
    EXPECT_EQ(std::string(reason),
              std::string("\"resolution\" = 4096 is outside").substr(0, sizeof reason - 1));
    EXPECT_EQ(settingsBlock().resolution, 64);
    EXPECT_EQ(pfxSetSettingChecked("resolution", "4096", nullptr, 0), 0);
    // Resetting again leaves the process-wide settings at their defaults for later tests.
    resetSettingsProcessState();
}
