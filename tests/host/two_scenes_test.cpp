// A scene played after another one in the same process gives what it gives in a fresh process:
// particle counts, the surface and its vertex colours, the OBJ file and the diagnostic log. Each
// side runs in a fresh child process of this test program (the parent has run other tests), on
// one kernel thread so that both are deterministic to the bit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_session.h"
#include "host/scene_file.h"
#include "host_test_helper.h"
#include "platform/max/fpinterface.h"
#include "platform/win/wide_text.h"

using host_test::HostFixture;

namespace {

namespace fs = std::filesystem;

// The earlier scene: a filled pool with a collider, the RAM cache and a coloured surface.
const char* kFirst = R"({ "frames": [0, 5],
  "nodes": [ { "name": "Rock", "type": "box", "width": 8, "length": 8, "height": 8, "position": [5, 5, 0] } ],
  "fluid": { "name": "Pool",
             "settings": { "domX": 50, "domY": 40, "domZ": 30, "resolution": 20, "maxParticles": 30000,
                           "fillHeight": 0.5, "surfaceMesh": true, "meshColorMode": 2, "ramCache": true,
                           "wwEnable": false } },
  "picks": { "colliders": ["Rock"] } })";

// The scene compared: an emitter-only start (no fill of its own) meshed with speed colours.
const char* kSecond = R"({ "frames": [0, 3],
  "nodes": [ { "name": "Column", "type": "box", "width": 14, "length": 30, "height": 20, "position": [-12, 0, 0] } ],
  "fluid": { "name": "Water",
             "settings": { "domX": 40, "domY": 30, "domZ": 30, "resolution": 16, "maxParticles": 20000,
                           "emitterOnly": true, "emitRate": 400, "emitSpeed": 0, "surfaceMesh": true,
                           "meshColorMode": 2, "wwEnable": false } },
  "picks": { "emitters": ["Column"] },
  "actions": [ { "frame": 1, "settings": { "emitRate": 0 } } ] })";

// The same scene a little faster, one frame: its surface speeds lie in the range of the compared
// scene's first frame, so colour statistics carried over from it would blend into its colours.
const char* kFaster = R"({ "frames": [0, 0],
  "nodes": [ { "name": "Column", "type": "box", "width": 14, "length": 30, "height": 20, "position": [-12, 0, 0] } ],
  "fluid": { "name": "Water",
             "settings": { "domX": 40, "domY": 30, "domZ": 30, "resolution": 16, "maxParticles": 20000,
                           "emitterOnly": true, "emitRate": 400, "emitSpeed": 0, "surfaceMesh": true,
                           "meshColorMode": 2, "wwEnable": false, "timeScale": 1.2 } },
  "picks": { "emitters": ["Column"] } })";

uint64_t fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The lines where two texts differ, "fresh | after", for a failure message.
std::string differingLines(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string out, l, m;
    while (true) {
        const bool more = bool(std::getline(x, l)), other = bool(std::getline(y, m));
        if (!more && !other) break;
        if (l != m) out += (more ? l : "(none)") + "  |  " + (other ? m : "(none)") + "\n";
        l.clear(), m.clear();
    }
    return out;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Plays one scene file in `session` as pfx-host does (a scene reset first) and, when `out` is
// not empty, writes there what it gave: a line per frame (particles, surface vertices and faces,
// a hash of the vertex colours), the last frame's OBJ file and the diagnostic log.
void play(HostSession& session, const std::string& scene, const fs::path& out) {
    session.scene().ResetScene();
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(scene, desc, error)) << error;
    ASSERT_TRUE(session.buildScene(desc, error)) << error;
    std::ostringstream frames;
    ASSERT_TRUE(session.playFrames(
        desc, desc.firstFrame, desc.lastFrame,
        [&](const FrameReport& r) {
            const auto* o = dynamic_cast<SimpleObject2*>(session.fluidNode()->GetObjectRef());
            const Mesh& m = o->mesh;
            frames << "frame " << r.frame << " particles " << r.simParticles << " mesh " << m.getNumVerts()
                   << " " << m.getNumFaces() << " colours " << m.getNumVertCol() << " "
                   << fnv(m.vertCol, size_t(std::max(0, m.getNumVertCol())) * sizeof(VertColor)) << "\n";
        },
        error))
        << error;
    if (out.empty()) return;
    std::ofstream(out / "frames.txt") << frames.str();
    using ExportObjFn = int (*)(const char*, int);
    auto exportObj = reinterpret_cast<ExportObjFn>(session.pluginSymbol("pfxExportFrameObj"));
    ASSERT_NE(exportObj, nullptr);
    EXPECT_GT(exportObj((out / "Water").string().c_str(), desc.lastFrame), 0);
    FPInterface* fp = findCoreInterface(L"PellimarFluidEngine");
    ASSERT_NE(fp, nullptr);
    for (const FPFunctionDef& f : fp->GetDesc().functions) {
        if (f.internalName != L"writeDiag") continue;
        const std::wstring path = utf8ToWide((out / "diag.txt").string());
        FPParams params({FPValue::String(path.c_str())});
        FPValue result;
        EXPECT_EQ(fp->Invoke(f.id, result, &params), FPS_OK);
    }
}

// The child: plays the scenes of PFX_TWO_SCENES_PLAY (files separated by ':') in one fresh
// process and writes the outputs of scene i into PFX_TWO_SCENES_OUT/i. Run by the test below.
TEST(TwoScenes, DISABLED_ChildPlaysScenesInOneProcess) {
    const char* list = std::getenv("PFX_TWO_SCENES_PLAY");
    const char* out = std::getenv("PFX_TWO_SCENES_OUT");
    ASSERT_TRUE(list && out);
    std::vector<std::string> scenes;
    std::stringstream in(list);
    for (std::string s; std::getline(in, s, ':');) scenes.push_back(s);
    HostSession session;
    std::string error;
    ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
    for (size_t i = 0; i < scenes.size(); ++i) {
        const fs::path dir = fs::path(out) / std::to_string(i);
        fs::create_directories(dir);
        play(session, scenes[i], dir);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

using TwoScenesFixture = HostFixture;

// The outputs of one scene played in a fresh process and after others agree: counts, surfaces
// and vertex colours per frame, the OBJ file, the diagnostic log but for its timings.
void expectSameOutputs(const fs::path& fresh, const fs::path& after, const char* what) {
    SCOPED_TRACE(what);
    const std::string frames = readText(fresh / "frames.txt");
    ASSERT_NE(frames.find("frame 3 particles "), std::string::npos) << frames;
    EXPECT_EQ(frames.find(" mesh 0 "), std::string::npos) << "every frame has a surface\n" << frames;
    EXPECT_EQ(frames.find(" colours 0 "), std::string::npos) << "with vertex colours\n" << frames;
    const std::string later = readText(after / "frames.txt");
    EXPECT_TRUE(later == frames) << "counts, surfaces and vertex colours:\n" << differingLines(frames, later);

    const std::string obj = readText(fresh / "Water_0003.obj");
    EXPECT_GT(obj.size(), 1000u);
    EXPECT_TRUE(readText(after / "Water_0003.obj") == obj) << "the OBJ file";

    // Timings, and the frame split's remarks drawn from them (which share of the frame a part
    // took depends on the machine's load).
    const auto untimed = [](const std::string& text) {
        static const char* const kTimedRemarks[] = {"  ^ WHITEWATER is most of the frame",
                                                    "  ^ FOAM COHESION is most of the frame",
                                                    "  ^ the SIMULATION is not the bottleneck"};
        std::istringstream in(text);
        std::string kept;
        for (std::string line; std::getline(in, line);) {
            bool timed = line.find(" ms") != std::string::npos;
            for (const char* remark : kTimedRemarks) timed = timed || line.rfind(remark, 0) == 0;
            if (!timed) kept += line + "\n";
        }
        return kept;
    };
    const std::string diag = untimed(readText(fresh / "diag.txt")),
                      laterDiag = untimed(readText(after / "diag.txt"));
    ASSERT_NE(diag.find("Surface mesh: 1"), std::string::npos) << diag;
    EXPECT_TRUE(laterDiag == diag) << "the diagnostic log:\n" << differingLines(diag, laterDiag);
}

TEST_F(TwoScenesFixture, AfterOtherScenesASceneGivesWhatAFreshProcessGives) {
    const std::string first = write("first.json", kFirst), second = write("second.json", kSecond),
                      faster = write("faster.json", kFaster);
    const auto child = [&](const std::string& scenes, const std::string& outName) {
        const fs::path out = dir_ / outName;
        fs::create_directories(out);
        // One kernel thread: the same work in the same order in every child. The child runs its one
        // test whichever shard of this executable the test command runs here.
        std::string cmd = "GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=0 PFX_WORKERS=1 PFX_TWO_SCENES_PLAY='";
        cmd += scenes;
        cmd += "' PFX_TWO_SCENES_OUT='";
        cmd += out.string();
        cmd += "' '";
        cmd += fs::read_symlink("/proc/self/exe").string();
        cmd +=
            "' --gtest_also_run_disabled_tests "
            "--gtest_filter=TwoScenes.DISABLED_ChildPlaysScenesInOneProcess >'";
        cmd += (out / "log.txt").string();
        cmd += "' 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(out / "log.txt");
        return out;
    };
    const fs::path fresh = child(second, "fresh");
    // After a filled pool with a collider and the RAM cache; then after a faster run of itself.
    const fs::path after = child(first + ":" + second + ":" + faster + ":" + second, "after");
    EXPECT_EQ(readText(fresh / "0" / "diag.txt").find("Fill: asked for"), std::string::npos)
        << "the emitter-only scene fills nothing of its own";
    expectSameOutputs(fresh / "0", after / "1", "after the pool");
    expectSameOutputs(fresh / "0", after / "3", "after a faster run of the same scene");
}

}  // namespace
