// The plug-in's entry points, class descriptors, resources, and pictures that do not depend on
// the number of shading threads.
#include <gtest/gtest.h>

#include <set>

#include "host/map_render.h"
#include "map_test_helper.h"
#include "maps/map_module.h"
#include "maps/map_resources.h"
#include "platform/win/module.h"
#include "platform/win/wide_text.h"

using namespace pfxmap;
using namespace maptest;

// The library has four descriptors at indices 0 .. 3, so index 4 and index -1 both give null.
TEST(MapPlugin, EntryPoints) {
    EXPECT_STREQ(LibDescription(), L"PellimarFX Maps v2.29 - Fluid Map + Ocean (vector waves, whitecaps)");
    EXPECT_EQ(LibNumberClasses(), 4);
    EXPECT_EQ(LibClassDesc(4), nullptr);
    EXPECT_EQ(LibClassDesc(-1), nullptr);
    EXPECT_EQ(LibInitialize(), 1);
    EXPECT_EQ(LibShutdown(), 1);
    // The release number of the targeted SDK (26000 for 2024 ... 29000 for 2027).
    EXPECT_EQ(LibVersion() >> 16, ULONG((PFX_MAX_SDK_YEAR - 1998) * 1000));
    // The low byte of the version must be zero.
    EXPECT_EQ(LibVersion() & 0xFF, 0u);
}

// Rows 0 and 1 are the public descriptors. Rows 2 and 3 are hidden: same display names, but their
// own internal names and class ids. createdId is the class of the object each one builds.
TEST(MapPlugin, ClassDescriptors) {
    struct Row {
        int index;
        int isPublic;
        const wchar_t* name;
        const wchar_t* internalName;
        Class_ID id;
        Class_ID createdId;
    } rows[] = {
        {0, 1, L"PellimarFX Fluid Map", L"PellimarFXFluidMap", Class_ID(0xfe2e7dda, 0x7d60f1c3),
         Class_ID(0xfe2e7dda, 0x7d60f1c3)},
        {1, 1, L"PellimarFX Ocean", L"PellimarFXOcean", Class_ID(0x101209aa, 0x97894d11),
         Class_ID(0x101209aa, 0x97894d11)},
        {2, 0, L"PellimarFX Fluid Map", L"PellimarFXFluidMapLegacy", Class_ID(0x3d7a1e64, 0x58b2c091),
         Class_ID(0xfe2e7dda, 0x7d60f1c3)},
        {3, 0, L"PellimarFX Ocean", L"PellimarFXOceanLegacy", Class_ID(0x5c1f22a7, 0x6e94b3d2),
         Class_ID(0x101209aa, 0x97894d11)},
    };
    for (const Row& r : rows) {
        ClassDesc* cd = LibClassDesc(r.index);
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(cd->IsPublic(), r.isPublic);
        EXPECT_STREQ(cd->ClassName(), r.name);
        EXPECT_STREQ(cd->NonLocalizedClassName(), r.name);
        EXPECT_STREQ(cd->InternalName(), r.internalName);
        EXPECT_STREQ(cd->Category(), L"PellimarFX");
        // All four descriptors share one super class id.
        EXPECT_EQ(cd->SuperClassID(), SClass_ID(0xC10));
        EXPECT_EQ(cd->ClassID(), r.id);
        // A legacy descriptor creates the current class, so scenes are saved under the new id.
        MapPtr<Texmap> m = createAs<Texmap>(cd);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->ClassID(), r.createdId);
        // The created map must already have its block 0, which shows the block is built when the
        // map is created.
        EXPECT_NE(m->GetParamBlock(0), nullptr);
    }
}

// The module handle is just the address of a local int. The test only checks that it is stored and
// passed on, so it is never dereferenced.
TEST(MapPlugin, ProcessAttachStoresTheModuleHandle) {
    int dummy = 0;
    HINSTANCE h = &dummy;
    int inits = commonControlsInitCount();
    EXPECT_TRUE(DllMain(h, 1 /* process attach */, nullptr));
    EXPECT_EQ(mapModuleHandle(), h);
    EXPECT_EQ(LibClassDesc(1)->HInstance(), h);
    EXPECT_TRUE(threadLibraryCallsDisabled(h));
    // EXPECT_LE allows no increase at all, in case an earlier attach in this process already
    // initialised the controls. The second attach must not add another initialisation.
    EXPECT_LE(commonControlsInitCount(), inits + 1);
    DllMain(h, 1, nullptr);  // the controls are initialised once
    EXPECT_LE(commonControlsInitCount(), inits + 1);
}

// For both public maps: block 0 builds itself and its rollout, and its dialog and title string
// resolve. Each dialog control id of 0 or more appears only once, every parameter names controls
// that exist in the dialog, and item strings and item values pair up one to one.
TEST(MapResources, ParameterControlsExistInTheirDialogs) {
    for (int which : {0, 1}) {
        auto* cd = static_cast<ClassDesc2*>(LibClassDesc(which));
        ParamBlockDesc2* d = cd->GetParamBlockDescByID(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Flags(), P_AUTO_CONSTRUCT | P_AUTO_UI);
        EXPECT_EQ(d->IntName(), L"Parameters");
        EXPECT_EQ(d->RefNo(), 0);
        const DialogTemplate* dlg = mapDialog(d->Rollout().dialogId);
        ASSERT_NE(dlg, nullptr);
        EXPECT_STREQ(mapString(d->Rollout().titleId), cd->ClassName());
        std::set<int> ids;
        for (const DialogItem& it : dlg->items)
            if (it.id >= 0) {
                EXPECT_TRUE(ids.insert(it.id).second) << "duplicate control " << it.id;
            }
        for (int i = 0; i < d->Count(); ++i) {
            const ParamDef& p = d->GetParamDef(i);
            ASSERT_FALSE(p.ui.ctrlIds.empty()) << wideToUtf8(p.name);
            for (int id : p.ui.ctrlIds) EXPECT_TRUE(ids.count(id)) << id;
            for (int s : p.ui.itemStrings) EXPECT_NE(mapString(s), nullptr) << s;
            EXPECT_EQ(p.ui.itemStrings.size(), p.ui.itemValues.size());
        }
    }
    // Only dialogs 101 and 102 exist. A missing dialog or string resolves to null instead of
    // failing.
    EXPECT_EQ(mapDialog(101)->height, 368);
    EXPECT_EQ(mapDialog(102)->height, 268);
    EXPECT_EQ(mapDialog(103), nullptr);
    EXPECT_STREQ(mapString(2103), L"Normal  (bump, no displacement)");
    EXPECT_EQ(mapString(9999), nullptr);
}

namespace {
// Both maps, configured to exercise every costly path: warp, cellular octaves, flow advection.
std::vector<Texmap*> busyMaps(MapPtr<PFXFluidMap>& fluid, MapPtr<PFXOceanMap>& ocean) {
    fluid = makeFluidMap();
    update(fluid.get());
    IParamBlock2* b = fluid->GetParamBlock(0);
    b->SetValue(fm_material, 0, 2);
    b->SetValue(fm_look, 0, 2);  // Lava C: cellular, 5 octaves
    b->SetValue(fm_animate, 0, 0.4f);
    ocean = makeOceanMap();
    ocean->GetParamBlock(0)->SetValue(oc_output, 0, int(OC_OUT_WHITECAPS));
    return {fluid.get(), ocean.get()};
}
}  // namespace

// Each busy map is rendered twice, with 1 and with 8 threads, at the same time and size. The two
// pictures must agree in every pixel.
TEST(MapRender, OneAndEightThreadsGiveTheSamePicture) {
    MapPtr<PFXFluidMap> fluid;
    MapPtr<PFXOceanMap> ocean;
    for (Texmap* m : busyMaps(fluid, ocean)) {
        MapPlaneOptions o;
        o.width = 48;
        o.height = 40;
        o.time = 160 * 13;
        o.threads = 1;
        std::vector<AColor> one = renderMapPlane(m, o);
        o.threads = 8;
        std::vector<AColor> eight = renderMapPlane(m, o);
        ASSERT_EQ(one.size(), size_t(48 * 40));
        ASSERT_EQ(one.size(), eight.size());
        size_t differing = 0;
        // All mismatches are counted, so a failure reports how many pixels differ, not just that
        // one did.
        for (size_t i = 0; i < one.size(); ++i) differing += one[i] == eight[i] ? 0 : 1;
        EXPECT_EQ(differing, 0u);
        // Not a constant picture.
        std::set<float> reds;
        // More than 20 distinct red values keeps a blank or uniform picture from passing the
        // thread check trivially.
        for (const AColor& c : one) reds.insert(c.r);
        EXPECT_GT(reds.size(), 20u);
    }
}
