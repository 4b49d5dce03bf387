#pragma once
// Shared helpers of the diagnostics tests: settings in which no DOCTOR rule fires, the text of a
// section split into lines, and a fixture with a private LOCALAPPDATA, a private temporary folder
// and a host scene whose open file the test chooses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fluid/diagnostics/diag_text.h"
#include "fluid/diagnostics/diagnostic_findings.h"
#include "fluid/settings/fluid_settings.h"
#include "local_app_data.h"
#include "platform/max/interface.h"
#include "platform/max/scene_host.h"
#include "platform/win/wide_text.h"

namespace diag_test {

// The factory settings with every DOCTOR rule quiet and no optional system on.
inline FluidSettings quietSettings() {
    FluidSettings s;
    writeFactoryDefaults(s);
    s.wwEnable = 0;
    s.sprayAirTurb = 1.0f;
    s.maxSubsteps = 8;
    s.narrowBand = 0;
    s.granular = 0;
    s.clusterCells = 0;
    s.playFromCache = 0;
    s.openNegX = s.openPosX = s.openNegY = s.openPosY = s.openNegZ = s.openPosZ = 0;
    s.ww2Preview = 0;
    s.foamCohesion = 0.f;
    s.hardeningH1 = 0.f;
    s.dpPlasticFlow = 0.f;
    s.avOn = 0;
    s.carryDefGrad = 0;
    s.apic = 0;
    s.foamField = 0;
    s.foamClimb = 0.f;
    s.iceHardness = 0.f;
    s.thermalOn = 0;
    s.fireOn = 0;
    s.sandBed = 0;
    s.wetMapOn = 0;
    s.colSub = 1;
    s.oceanOn = 0;
    s.surfaceMesh = 0;
    s.dotCloud = 0;
    s.stableIds = 0;
    s.rigidVsCollider = 0;
    s.displayChannel = -1;
    s.colorBySpeed = 0;
    s.colorByTemp = 0;
    return s;
}

// Lines of a CR LF text (without their line ends).
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
inline int countContaining(const std::vector<std::string>& lines, const std::string& part) {
    return int(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return contains(l, part); }));
}
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Checks a written report: UTF-8 throughout, every LF preceded by exactly one CR.
inline void expectCleanText(const std::string& bytes) {
    EXPECT_EQ(wideToUtf8(utf8ToWide(bytes)), bytes) << "not valid UTF-8";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(bytes[i - 1], '\r') << "lone LF at byte " << i;
        if (i >= 2) {
            EXPECT_NE(bytes[i - 2], '\r') << "CR CR LF at byte " << i;
        }
    }
}

// A private LOCALAPPDATA and temporary folder, and a host scene installed as the core interface.
class DiagFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = local_.enter("pfx_diag_");
        const char* oldTmp = std::getenv("TMPDIR");
        hadTmp_ = oldTmp != nullptr;
        if (oldTmp) oldTmp_ = oldTmp;
        tmp_ = dir_ / "tmp";
        std::filesystem::create_directories(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
        SetCOREInterface(&scene_);
        resetSettingsProcessState();
    }
    void TearDown() override {
        SetCOREInterface(nullptr);
        resetSettingsProcessState();
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        local_.leave();
    }
    // Makes `folder` (under the test's folder) the open scene's folder.
    std::filesystem::path openSceneIn(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        scene_.SetCurFilePath(utf8ToWide((folder / "shot.max").string()).c_str());
        return folder;
    }

    SceneHost scene_;
    std::filesystem::path dir_, tmp_;

private:
    test_support::PrivateLocalAppData local_;
    bool hadTmp_ = false;
    std::string oldTmp_;
};

}  // namespace diag_test
