// The fluid plug-in's life through the host: load, initialise, create, scene reset and new scene,
// delete the node, the scripting interface, shut down; and the host's commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "host/commands.h"
#include "host/host_session.h"
#include "host_test_helper.h"
#include "platform/max/notify.h"
#include "platform/win/message_box.h"

using host_test::HostFixture;

namespace {
using HostLifecycle = HostFixture;
// The interface ID that GetCOREInterface is asked for below; the test expects the loaded plug-in
// to answer it with a non-null interface.
constexpr Interface_ID kEngine(0x4b71c3a2, 0x1e58d604);

// Finds the public PellimarFluid geometry class, has the loaded plug-in create an instance and
// puts it in a new scene node with the given name. It uses EXPECT rather than ASSERT because
// gtest's ASSERT macros only work in functions that return void.
INode* createFluid(HostSession& s, const wchar_t* name) {
    ClassDesc* cd = s.findPublicClass(L"PellimarFluid", GEOMOBJECT_CLASS_ID);
    EXPECT_NE(cd, nullptr);
    Object* obj = dynamic_cast<Object*>(LoadedPlugin::createObject(cd, false));
    EXPECT_NE(obj, nullptr);
    return s.scene().CreateObjectNode(obj, name);
}

// The size guard comes first so the start offset of compare never goes below zero: for s = "ab"
// and tail = "abc" it returns false without calling compare.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

TEST_F(HostLifecycle, LoadCreateResetDeleteScriptAndShutDown) {
    // The marker exists only while a session is open, and the log's last line is written at
    // shutdown, so both are checked after the session's scope has ended.
    std::filesystem::path log = dir_ / "PellimarFX" / "pfx_events.log";
    std::filesystem::path marker = dir_ / "PellimarFX" / "pfx_session.open";
    {
        HostSession session;
        std::string error;
        ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
        const LoadedPlugin& plugin = *session.plugins().back();
        EXPECT_EQ(plugin.description(), L"PellimarFluid - GPU FLIP fluid simulation");
        ASSERT_EQ(plugin.classes().size(), 2u);
        EXPECT_TRUE(std::filesystem::exists(marker));  // the session is running
        // Loading alone registers at least one handler for the post-delete notification, before
        // any node exists.
        EXPECT_GE(notificationHandlerCount(NOTIFY_SEL_NODES_POST_DELETE), 1);

        INode* first = createFluid(session, L"Water");
        session.scene().SetTime(0, FALSE);
        EXPECT_NE(first->GetObjectRef(), nullptr);
        // Reset, new scene and deleting the node are each tested on their own: a fresh node is
        // created before each, and NodeCount 0 afterwards shows none of them leaves a node behind.
        session.scene().ResetScene();
        EXPECT_EQ(session.scene().NodeCount(), 0);
        createFluid(session, L"Water");
        session.scene().NewScene();
        EXPECT_EQ(session.scene().NodeCount(), 0);
        INode* node = createFluid(session, L"Water");
        EXPECT_TRUE(session.scene().DeleteNode(node));
        EXPECT_EQ(session.scene().NodeCount(), 0);

        FPInterface* engine = GetCOREInterface(kEngine);
        ASSERT_NE(engine, nullptr);
        FPValue result;
        // The single argument is the path of the file the call writes.
        FPParams args({FPValue::String((dir_ / "diag.txt").wstring())});
        // Function 6 returns a bool, compared with whether the file now exists, so the check holds
        // whether or not the write succeeds here; without its argument the same call fails, and ID
        // 1 is not implemented.
        EXPECT_EQ(engine->Invoke(6, result, &args), FPS_OK);
        EXPECT_EQ(result.type, TYPE_BOOL);
        EXPECT_EQ(result.b, std::filesystem::exists(dir_ / "diag.txt"));  // true only when written
        FPParams none;
        EXPECT_EQ(engine->Invoke(6, result, &none), FPS_FAIL);
        EXPECT_EQ(engine->Invoke(1, result, &args), FPS_NO_SUCH_FUNCTION);

        // Unloading is explicit here, before the session's destructor, and leaves the plug-in list
        // empty.
        session.unloadPlugins();
        EXPECT_TRUE(session.plugins().empty());
    }
    EXPECT_TRUE(endsWith(read(log.string()), "==== closed cleanly ====\n")) << read(log.string());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HostLifecycle, MissingOrForeignModulesAreClearErrors) {
    HostSession session;
    std::string error;
    EXPECT_FALSE(session.loadPlugin(path("none.dlo"), error));
    // The message starts with the file's name and ends with its full path in parentheses.
    EXPECT_EQ(error, "none.dlo: plug-in file not found (" + path("none.dlo") + ")");
    std::string junk = write("junk.dlo", "this is not a module");
    EXPECT_FALSE(session.loadPlugin(junk, error));
    // rfind with position 0 tests only the prefix, so whatever reason the module loader adds after
    // it does not matter.
    EXPECT_EQ(error.rfind("junk.dlo: could not load the module", 0), 0u) << error;
    EXPECT_TRUE(session.plugins().empty());
}

TEST_F(HostLifecycle, InfoListsTheFluidClass) {
    std::ostringstream out, err;
    // With no arguments, info lists each class; the expected line pins name, category, super class
    // and class id exactly, including the double spaces between fields.
    int code = runInfoCommand({}, out, err);
    EXPECT_NE(
        out.str().find("class \"PellimarFluid\"  category \"PellimarFX\"  super class 0x00000010  class id "
                       "(0xd5a8aef2, 0xbd4b4eca)  public"),
        std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("card 0: "), std::string::npos);
    // The exit code follows stderr: 0 when nothing was written to it and 1 otherwise, so the check
    // holds on any machine as long as the two agree.
    EXPECT_EQ(code, err.str().empty() ? 0 : 1) << err.str();
    std::ostringstream out2, err2;
    // An argument info does not take is a usage error, exit code 2.
    EXPECT_EQ(runInfoCommand({"extra"}, out2, err2), 2);
}

TEST_F(HostLifecycle, RunCommandPlaysFramesAndReportsErrors) {
    // A box picked as a collider, a message box the host answers with "no", and an output folder
    // that is resolved against the scene file's folder, as the is_directory check shows.
    std::string scene = write("scene.json", R"({"frames": [0, 1],
        "nodes": [{"name": "Rock", "type": "box", "width": 4, "length": 4, "height": 4}],
        "fluid": {"name": "Water", "settings": {"resolution": 16, "domX": 20, "domY": 20, "domZ": 20,
                                                "maxParticles": 5000}},
        "picks": {"colliders": ["Rock"]},
        "message_boxes": [{"answer": "no"}],
        "output": "out"})");
    std::ostringstream out, err;
    int code = runRunCommand({scene, "--frames", "0-1", "--save", path("saved.pfxs")}, out, err);
    ASSERT_EQ(code, 0) << err.str();
    // The frame number is padded to a fixed width, so the search text keeps the spaces of that
    // padding.
    EXPECT_NE(out.str().find("frame     0  particles"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("frame     1  particles"), std::string::npos);
    EXPECT_NE(out.str().find("run: 2 frames (0 to 1)"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "out"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "saved.pfxs"));

    // Usage errors (no scene, a reversed frame range, an unknown option) exit with 2; a scene that
    // cannot be read or built exits with 1. Each case checks only the start of stderr.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{}, 2, "pfx-host run: no scene file"},
        {{scene, "--frames", "5-2"}, 2, "pfx-host run: --frames needs"},
        {{scene, "--bogus"}, 2, "pfx-host run: unknown option '--bogus'"},
        {{path("absent.json")}, 1, "pfx-host run: "},
        {{write("bad.json", R"({"fluid": {"settings": {"noSuchSetting": 1}}})")}, 1, "pfx-host run: "},
    };
    for (const Case& c : cases) {
        std::ostringstream o, e;
        EXPECT_EQ(runRunCommand(c.args, o, e), c.code) << e.str();
        EXPECT_EQ(e.str().rfind(c.message, 0), 0u) << e.str();
    }
    std::ostringstream o, e;
    // The unknown setting is named by its JSON path, fluid.settings.noSuchSetting, followed by the
    // reason.
    runRunCommand({write("bad2.json", R"({"fluid": {"settings": {"noSuchSetting": 1}}})")}, o, e);
    EXPECT_NE(e.str().find("fluid.settings.noSuchSetting: unknown setting \"noSuchSetting\""),
              std::string::npos)
        << e.str();
}
