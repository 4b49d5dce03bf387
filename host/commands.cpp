#include "host/commands.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/host_session.h"
#include "host/scene_file.h"
#include "host/viewport_pictures.h"
#include "platform/cuda/sim_device.h"
#include "platform/win/message_box.h"
#include "platform/win/wide_text.h"

namespace {

std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string narrow(const MCHAR* s) {
    return s ? wideToUtf8(s) : std::string();
}

bool parseInt(const std::string& s, int& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "A-B" or "N" with non-negative frames, or "A..B" (which also allows negative frames).
bool parseFrames(const std::string& s, int& first, int& last) {
    size_t dots = s.find("..");
    if (dots != std::string::npos)
        return parseInt(s.substr(0, dots), first) && parseInt(s.substr(dots + 2), last) && first <= last;
    size_t dash = s.find('-', 1);
    if (dash == std::string::npos) return parseInt(s, first) && first >= 0 && (last = first, true);
    return parseInt(s.substr(0, dash), first) && parseInt(s.substr(dash + 1), last) && first >= 0 &&
           first <= last;
}

}  // namespace

const char* hostUsage() {
    return "usage: pfx-host info\n"
           "       pfx-host run SCENE [--frames A-B] [--out DIR] [--save FILE] [--pictures DIR "
           "[--sheet-every N]]\n"
           "       pfx-host map NAME --output K [--param name=value ...] --size WxH --out FILE.png\n";
}

int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "pfx-host info: unexpected argument '" << args[0] << "'\n" << hostUsage();
        return 2;
    }
    HostSession session;
    std::vector<std::string> errors;
    session.loadPlugins(defaultPluginDir(), errors);
    for (const auto& p : session.plugins()) {
        char version[16];
        std::snprintf(version, sizeof version, "0x%08lx", static_cast<unsigned long>(p->version()));
        out << "plug-in " << p->fileName() << ": \"" << wideToUtf8(p->description()) << "\"  version "
            << version << (p->canAutoDefer() ? "  (can defer loading)" : "") << "\n";
        for (ClassDesc* d : p->classes()) {
            out << "  class \"" << narrow(d->ClassName()) << "\"  category \"" << narrow(d->Category())
                << "\"  super class " << hex8(d->SuperClassID()) << "  class id ("
                << hex8(d->ClassID().PartA()) << ", " << hex8(d->ClassID().PartB()) << ")  "
                << (d->IsPublic() ? "public" : "hidden");
            if (d->InternalName()) out << "  internal \"" << narrow(d->InternalName()) << "\"";
            out << "\n";
        }
    }
    PfxSimConfig sim = pfxSimConfig();
    if (sim.cards.empty()) out << "cards: none (no CUDA device)\n";
    for (size_t i = 0; i < sim.cards.size(); ++i) {
        const PfxSimCard& c = sim.cards[i];
        char line[400];
        std::snprintf(line, sizeof line,
                      "card %zu: \"%s\"  %.2f GB  compute capability %d.%d  %d multiprocessors  %d C\n", i,
                      c.name.c_str(), double(c.totalMem) / double(1ull << 30), c.major, c.minor,
                      c.multiProcessorCount, c.temperatureC);
        out << line;
    }
    for (const std::string& e : errors) err << "pfx-host info: " << e << "\n";
    return errors.empty() ? 0 : 1;
}

int runRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string scenePath, outDir, savePath, picturesDir;
    int sheetEvery = 0;
    bool haveFrames = false;
    int first = 0, last = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--frames") {
            if (!value(v) || !parseFrames(v, first, last)) {
                err << "pfx-host run: --frames needs A-B with 0 <= A <= B (or A..B)\n";
                return 2;
            }
            haveFrames = true;
        } else if (a == "--out") {
            if (!value(outDir) || outDir.empty()) {
                err << "pfx-host run: --out needs a folder\n";
                return 2;
            }
        } else if (a == "--pictures") {
            if (!value(picturesDir) || picturesDir.empty()) {
                err << "pfx-host run: --pictures needs a folder\n";
                return 2;
            }
        } else if (a == "--sheet-every") {
            if (!value(v) || !parseInt(v, sheetEvery) || sheetEvery < 1) {
                err << "pfx-host run: --sheet-every needs a whole number of frames, 1 or more\n";
                return 2;
            }
        } else if (a == "--save") {
            if (!value(savePath) || savePath.empty()) {
                err << "pfx-host run: --save needs a file\n";
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            err << "pfx-host run: unknown option '" << a << "'\n" << hostUsage();
            return 2;
        } else if (scenePath.empty()) {
            scenePath = a;
        } else {
            err << "pfx-host run: unexpected argument '" << a << "'\n" << hostUsage();
            return 2;
        }
    }
    if (scenePath.empty()) {
        err << "pfx-host run: no scene file\n" << hostUsage();
        return 2;
    }
    SceneDescription desc;
    std::string error;
    if (!readSceneFile(scenePath, desc, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (!haveFrames) first = desc.firstFrame, last = desc.lastFrame;
    if (outDir.empty()) outDir = desc.outputDir;
    if (!outDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(outDir, ec);
        if (ec || !std::filesystem::is_directory(outDir)) {
            err << "pfx-host run: cannot create the output folder " << outDir << "\n";
            return 1;
        }
    }

    HostSession session;
    std::string fluidPlugin = (std::filesystem::path(defaultPluginDir()) / "PellimarFluid.dlo").string();
    if (!session.loadPlugin(fluidPlugin, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    std::string mapError;
    if (!session.loadPlugin((std::filesystem::path(defaultPluginDir()) / "PellimarFXMap.dlt").string(),
                            mapError))
        err << "pfx-host run: note: " << mapError << " (the scene runs without the texture maps)\n";
    session.scene().onProgress = [&err](const SceneHost::ProgressEvent& e) {
        if (e.kind == SceneHost::ProgressEvent::Start)
            err << "progress: " << wideToUtf8(e.title) << "\n";
        else if (e.kind == SceneHost::ProgressEvent::Update)
            err << "progress: " << e.percent << "%  " << wideToUtf8(e.title) << "\n";
        else
            err << "progress: done\n";
    };
    session.onBake = [&out](const SceneBake& bake, int written) {
        out << "bake " << bake.kind << " " << bake.file << " frames " << bake.first << " to " << bake.last << ": "
            << written << " files written\n"
            << std::flush;
    };
    if (!session.buildScene(desc, error)) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (!outDir.empty()) out << "output folder: " << outDir << "\n";
    std::unique_ptr<ViewportPictures> pictures;
    if (!picturesDir.empty()) {
        pictures = std::make_unique<ViewportPictures>(session, desc, picturesDir, first, last, sheetEvery);
        if (!pictures->begin(error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        out << "pictures: " << picturesDir << "\n";
    }
    std::string pictureError;
    size_t boxesBefore = messageBoxRecords().size();
    double total = 0;
    int frames = 0, particles = 0;
    bool ok = session.playFrames(
        desc, first, last,
        [&](const FrameReport& r) {
            char line[160];
            std::snprintf(line, sizeof line, "frame %5d  particles %9d  substeps %2d  %9.1f ms\n", r.frame,
                          r.particles, r.substeps, r.milliseconds);
            out << line << std::flush;
            total += r.milliseconds;
            ++frames;
            particles = r.particles;
            if (pictures && pictureError.empty()) pictures->addFrame(r.frame, pictureError);
        },
        error);
    if (!ok) {
        err << "pfx-host run: " << error << "\n";
        return 1;
    }
    if (pictures) {
        if (pictureError.empty()) pictures->finish(pictureError);
        if (!pictureError.empty()) {
            err << "pfx-host run: " << pictureError << "\n";
            return 1;
        }
        out << "pictures: " << pictures->written().size() << " files in " << picturesDir
            << " (contact sheet every " << pictures->sheetEvery() << " frames)\n";
    }
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "run: %d frames (%d to %d)  %.1f ms total  %.1f ms per frame  %d particles\n", frames,
                  first, last, total, frames ? total / frames : 0.0, particles);
    out << summary;
    std::vector<MessageBoxRecord> boxes = messageBoxRecords();
    for (size_t b = boxesBefore; b < boxes.size(); ++b) {
        const MessageBoxRecord& box = boxes[b];
        out << "message box \"" << wideToUtf8(box.caption) << "\": "
            << (box.answer == IDYES      ? "yes"
                : box.answer == IDNO     ? "no"
                : box.answer == IDOK     ? "ok"
                : box.answer == IDCANCEL ? "cancel"
                                         : "other")
            << "\n";
    }
    if (!savePath.empty()) {
        if (!session.saveScene(savePath, error)) {
            err << "pfx-host run: " << error << "\n";
            return 1;
        }
        out << "scene saved: " << savePath << "\n";
    }
    return 0;
}
