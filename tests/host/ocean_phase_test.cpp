// The ocean's geometry and its shading move together: the detail waves that the fluid plug-in
// puts on its surface and its ocean ring (sumDetailWaves) and the Ocean map of the texture-map
// plug-in, given the same waves, are in phase at a point over 100 frames, in a metre scene and a
// centimetre scene. Both plug-ins are loaded as the host loads them; the fluid's gravity setting
// is the scene's real gravity in its unit (9.81 or 981), the map reads the unit from the host.
#include "eval_test_helper.h"

#include <cmath>
#include <string>

#include "platform/max/interface.h"
#include "platform/max/texmap.h"

namespace {

constexpr double kTwoPi = 6.28318530717958647692;

class OceanPhase : public eval_test::EvalSession {
protected:
    void SetUp() override {
        EvalSession::SetUp();
        std::string error;
        ASSERT_TRUE(session->loadPlugin(defaultPluginDir() + "/PellimarFXMap.dlt", error)) << error;
        build(eval_test::kSmallScene);
    }
    void TearDown() override {
        SetMasterUnitInfo(UNITS_CENTIMETERS, 1.0);
        EvalSession::TearDown();
    }
    // A parameter of the map's block by its internal name.
    static void setMapParam(IParamBlock2* pb, const wchar_t* name, float value) {
        for (int i = 0; i < pb->NumParams(); ++i) {
            const ParamDef& d = pb->GetDesc()->GetParamDef(i);
            if (std::wstring(d.name) != name) continue;
            if (d.type == TYPE_FLOAT)
                ASSERT_TRUE(pb->SetValue(d.id, 0, value));
            else
                ASSERT_TRUE(pb->SetValue(d.id, 0, int(std::lround(value))));
            return;
        }
        FAIL() << "no map parameter " << std::string(name, name + std::wcslen(name));
    }
};

// The phase of one wave train from its height A cos(phi) and crest displacement -A Q sin(phi)
// along its direction.
double phaseOf(double height, double along, double sharp) {
    return std::atan2(-along / sharp, height);
}

TEST_F(OceanPhase, MapAndSurfaceWavesAgreeInMetreAndCentimetreScenes) {
    using SumFn = float (*)(float, float, float, const void*, float*, float*);
    using SettingsFn = void* (*)();
    auto sumDetailWaves =
        reinterpret_cast<SumFn>(session->pluginSymbol("_Z14sumDetailWavesfffRK13FluidSettingsPfS2_"));
    auto settings = reinterpret_cast<SettingsFn>(session->pluginSymbol("_Z13settingsBlockv"));
    ASSERT_NE(sumDetailWaves, nullptr);
    ASSERT_NE(settings, nullptr);
    ClassDesc* cd = session->findPublicClass(L"PellimarFX Ocean", TEXMAP_CLASS_ID);
    ASSERT_NE(cd, nullptr);

    struct Scene {
        const char* name;
        int unit;
        float gravity, length, height;
        float x, y;  // the sampled point
    };
    for (const Scene& sc : {Scene{"metre", UNITS_METERS, -9.81f, 3.f, 0.2f, 1.3f, -0.7f},
                            Scene{"centimetre", UNITS_CENTIMETERS, -981.f, 300.f, 20.f, 130.f, -70.f}}) {
        SCOPED_TRACE(sc.name);
        SetMasterUnitInfo(sc.unit, 1.0);
        const float sharp = 0.5f, angle = 20.f;
        set("gravity", std::to_string(sc.gravity));
        set("sceneScale", "1");
        set("meshRipple", "1");
        set("rippleHeight", std::to_string(sc.height));
        set("rippleSize", std::to_string(sc.length));
        set("rippleOctaves", "1");
        set("rippleSharp", std::to_string(sharp));
        set("rippleSpeed", "1");
        set("rippleAngle", std::to_string(angle));

        Texmap* map = static_cast<Texmap*>(LoadedPlugin::createObject(cd, false));
        ASSERT_NE(map, nullptr);
        IParamBlock2* pb = map->GetParamBlock(0);
        ASSERT_NE(pb, nullptr);
        setMapParam(pb, L"output", 0.f);  // vector displacement: (dispX, dispY, height)
        setMapParam(pb, L"waveHeight", sc.height);
        setMapParam(pb, L"waveSize", sc.length);
        setMapParam(pb, L"octaves", 1.f);
        setMapParam(pb, L"crestSharpness", sharp);
        setMapParam(pb, L"speed", 1.f);
        setMapParam(pb, L"direction", angle);
        setMapParam(pb, L"vectorScale", 1.f);

        const double c = std::cos(angle * kTwoPi / 360.0), s = std::sin(angle * kTwoPi / 360.0);
        double worst = 0.0, travelled = 0.0, last = 0.0;
        for (int f = 0; f < 100; ++f) {
            const TimeValue t = f * GetTicksPerFrame();
            const float seconds = float(f) / float(GetFrameRate());
            Interval valid = FOREVER;
            map->Update(t, valid);
            BasicShadeContext shade;
            shade.time = t;
            shade.p = shade.pObj = Point3(sc.x, sc.y, 0.f);
            const AColor m = map->EvalColor(shade);
            float dx = 0.f, dy = 0.f;
            const float h = sumDetailWaves(sc.x, sc.y, seconds, settings(), &dx, &dy);
            const double mapPhase = phaseOf(m.b, c * m.r + s * m.g, sc.height * sharp);
            const double surfacePhase = phaseOf(h, c * dx + s * dy, sc.height * sharp);
            double d = std::remainder(mapPhase - surfacePhase, kTwoPi);
            worst = std::max(worst, std::fabs(d));
            if (f > 0) travelled += std::fabs(std::remainder(surfacePhase - last, kTwoPi));
            last = surfacePhase;
        }
        EXPECT_LT(worst, 0.01 * kTwoPi) << "phase apart by " << worst / kTwoPi << " of a period";
        // The wave really moves: sqrt(g L / 2 pi) k t, about 2.4 periods in 100 frames here.
        EXPECT_GT(travelled, 2.0 * kTwoPi);
        map->DeleteThis();
    }
}

}  // namespace
