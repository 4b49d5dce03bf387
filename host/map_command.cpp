// `pfx-host map`: loads the texture-map plug-in, creates map NAME through its class descriptor, sets its
// parameters (material and look first, so a look's values can be edited after it), updates it and
// shades a plane of points (see host/map_render.h) on all cores,
// then writes the colours as a PNG. Values outside 0..1 are clipped, or with --normalize the
// picture's own range is stretched to 0..1 (for the signed outputs: bump, height, vectors).
#include "host/map_command.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/map_render.h"
#include "host/host_session.h"
#include "host/plugin_loader.h"
#include "host/png_file.h"
#include "platform/max/interface.h"
#include "platform/max/iparamb2.h"
#include "platform/max/texmap.h"
#include "platform/win/wide_text.h"

namespace {

// The outputs of each map by name, in the order of their numbers (the `output` parameter's list).
struct MapOutputs {
    const wchar_t* className;
    std::vector<std::string> names;
};
const MapOutputs kMapOutputs[] = {
    {L"PellimarFX Fluid Map", {"colour", "bump", "displacement", "glow", "scatter", "mask"}},
    {L"PellimarFX Ocean", {"vector", "height", "whitecaps", "normal"}},
};

std::string joined(const std::vector<std::string>& names, const char* between) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : between) + n;
    return text;
}

// The output names of each map, one line each.
std::string outputNames() {
    std::string text;
    for (const MapOutputs& m : kMapOutputs)
        text += "    " + wideToUtf8(m.className) + ": --output " + joined(m.names, "|") + "\n";
    return text;
}

// The `output` value as a number: a name of the map's outputs ("color" also for "colour") or
// a number. Empty when it is neither.
std::string outputNumber(const std::wstring& className, std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (text == "color") text = "colour";
    for (const MapOutputs& m : kMapOutputs) {
        if (className != m.className) continue;
        for (size_t i = 0; i < m.names.size(); ++i)
            if (m.names[i] == text) return std::to_string(i);
    }
    return text;
}

bool parseInt(const std::string& s, long lo, long hi, int& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

bool parseFloat(const std::string& s, float& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    float v = std::strtof(s.c_str(), &end);
    if (errno || *end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parseBool(std::string s, int& out) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (s == "1" || s == "true" || s == "on" || s == "yes")
        out = 1;
    else if (s == "0" || s == "false" || s == "off" || s == "no")
        out = 0;
    else
        return false;
    return true;
}

bool parseColour(const std::string& s, Color& out) {
    float c[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = s.find(',', start);
        if ((i < 2) != (comma != std::string::npos)) return false;
        std::string part = s.substr(start, i < 2 ? comma - start : std::string::npos);
        if (!parseFloat(part, c[i])) return false;
        start = comma + 1;
    }
    out = Color(c[0], c[1], c[2]);
    return true;
}

std::string parameterNames(IParamBlock2* pb) {
    std::string names;
    const ParamBlockDesc2* d = pb->GetDesc();
    for (int i = 0; i < d->Count(); ++i) {
        if (d->GetParamDef(i).type == TYPE_TEXMAP) continue;
        if (!names.empty()) names += ", ";
        names += wideToUtf8(d->GetParamDef(i).name);
    }
    return names;
}

// Sets parameter `name` of `pb` from its text `value`; false with a message on stderr.
bool setParameter(IParamBlock2* pb, const std::string& name, const std::string& value) {
    const ParamBlockDesc2* d = pb->GetDesc();
    int idx = d->NameToIndex(utf8ToWide(name));
    if (idx < 0) {
        std::fprintf(stderr, "pfx-host map: unknown parameter \"%s\" (parameters: %s)\n", name.c_str(),
                     parameterNames(pb).c_str());
        return false;
    }
    const ParamDef& p = d->GetParamDef(idx);
    bool ok = false;
    switch (p.type) {
        case TYPE_INT: {
            int v;
            ok = parseInt(value, -2147483647L, 2147483647L, v);
            if (ok && p.hasRange && (v < p.rangeMin.i || v > p.rangeMax.i)) {
                std::fprintf(stderr, "pfx-host map: %s %d is outside %d .. %d\n", name.c_str(), v,
                             p.rangeMin.i, p.rangeMax.i);
                return false;
            }
            ok = ok && pb->SetValue(p.id, 0, v);
            break;
        }
        case TYPE_BOOL: {
            int v;
            ok = parseBool(value, v) && pb->SetValue(p.id, 0, v);
            break;
        }
        case TYPE_FLOAT: {
            float v;
            ok = parseFloat(value, v);
            // Refused as the panel's spinner range would refuse it, not clamped silently.
            if (ok && p.hasRange && !(v >= p.rangeMin.f && v <= p.rangeMax.f)) {
                std::fprintf(stderr, "pfx-host map: %s %g is outside %g .. %g\n", name.c_str(), double(v),
                             double(p.rangeMin.f), double(p.rangeMax.f));
                return false;
            }
            ok = ok && pb->SetValue(p.id, 0, v);
            break;
        }
        case TYPE_RGBA:
        case TYPE_FRGBA:
        case TYPE_POINT3: {
            Color v;
            ok = parseColour(value, v) && pb->SetValue(p.id, 0, v);
            break;
        }
        default:
            std::fprintf(stderr, "pfx-host map: parameter \"%s\" cannot be set from the command line\n",
                         name.c_str());
            return false;
    }
    if (!ok) {
        const char* form = p.type == TYPE_INT     ? "an integer"
                           : p.type == TYPE_BOOL  ? "true or false"
                           : p.type == TYPE_FLOAT ? "a number"
                                                  : "r,g,b";
        std::fprintf(stderr, "pfx-host map: bad value \"%s\" for %s (expected %s)\n", value.c_str(),
                     name.c_str(), form);
    }
    return ok;
}

// Writes the colours as an 8-bit PNG; false with a message on stderr.
bool writePng(const std::string& path, const std::vector<AColor>& px, int w, int h, bool normalize) {
    float lo = 0.f, hi = 1.f;
    if (normalize) {
        lo = INFINITY;
        hi = -INFINITY;
        for (const AColor& c : px) {
            for (int k = 0; k < 3; ++k) {
                if (!std::isfinite(c[k])) continue;
                lo = std::min(lo, c[k]);
                hi = std::max(hi, c[k]);
            }
        }
        if (!(hi > lo)) {  // a constant picture (or none finite) keeps its values
            lo = 0.f;
            hi = 1.f;
        }
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "pfx-host map: cannot create a %dx%d picture\n", w, h);
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    auto byte = [&](float v) -> uint32_t {
        if (!std::isfinite(v)) return 0;
        float u = std::clamp((v - lo) / (hi - lo), 0.f, 1.f);
        return uint32_t(std::lround(u * 255.f));
    };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < w; ++x) {
            const AColor& c = px[size_t(y) * size_t(w) + size_t(x)];
            row[x] = 0xFF000000u | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
        }
    }
    cairo_surface_mark_dirty(s);
    removeStalePictureTemporaries(path);
    std::string error;
    const bool ok = writeSurfacePng(s, path, error);
    cairo_surface_destroy(s);
    if (!ok) std::fprintf(stderr, "pfx-host map: %s\n", error.c_str());
    return ok;
}

std::wstring lowerCase(std::wstring s) {
    for (wchar_t& c : s) c = wchar_t(std::towlower(wint_t(c)));
    return s;
}

// The texture-map class whose class name, internal name or scripting name (the class name with
// blanks as underscores) is `name`, compared without case; public classes first. Null when none.
ClassDesc* findMapClass(const LoadedPlugin& lib, const std::wstring& name) {
    std::wstring want = lowerCase(name);
    ClassDesc* hidden = nullptr;
    for (ClassDesc* cd : lib.classes()) {
        if (!cd || cd->SuperClassID() != TEXMAP_CLASS_ID) continue;
        std::wstring cls = cd->ClassName() ? cd->ClassName() : L"";
        std::wstring scripting = cls;
        for (wchar_t& c : scripting)
            if (c == L' ') c = L'_';
        std::wstring internal = cd->InternalName() ? cd->InternalName() : L"";
        if (lowerCase(cls) == want || lowerCase(scripting) == want || lowerCase(internal) == want) {
            if (cd->IsPublic()) return cd;
            if (!hidden) hidden = cd;
        }
    }
    return hidden;
}

}  // namespace

std::string mapNamesHelp() {
    return "NAME: \"PellimarFX Fluid Map\" (or PellimarFX_Fluid_Map) or \"PellimarFX Ocean\"\n"
           "OUTPUT, by name or number (0 first):\n" +
           outputNames();
}

int runMapCommand(const MapOptions& options) {
    const std::string& name = options.name;
    MapPlaneOptions opt = options.plane;
    std::string error;
    std::unique_ptr<LoadedPlugin> lib =
        LoadedPlugin::load((std::filesystem::path(defaultPluginDir()) / "PellimarFXMap.dlt").string(), error);
    if (!lib) {
        std::fprintf(stderr, "pfx-host map: %s\n", error.c_str());
        return 1;
    }
    int rc = 0;
    ClassDesc* cd = findMapClass(*lib, utf8ToWide(name));
    Texmap* map = cd ? static_cast<Texmap*>(LoadedPlugin::createObject(cd, false)) : nullptr;
    IParamBlock2* pb = map ? map->GetParamBlock(0) : nullptr;
    if (!cd) {
        std::fprintf(stderr, "pfx-host map: no texture map named \"%s\"\n", name.c_str());
        rc = 2;
    } else if (!pb) {
        std::fprintf(stderr, "pfx-host map: \"%s\" could not be created\n", name.c_str());
        rc = 1;
    }
    opt.time = TimeValue(std::lround(double(options.frame) * GetTicksPerFrame()));
    // Edits go in as a user makes them: the map exists (its first Update), then material and look
    // are picked (the look's values fill in), then the other values are typed over them.
    auto isLookChoice = [](const std::string& n) { return n == "material" || n == "look"; };
    if (rc == 0) {
        Interval v = FOREVER;
        map->Update(opt.time, v);
        for (const auto& [param, value] : options.params)
            if (rc == 0 && isLookChoice(param) && !setParameter(pb, param, value)) rc = 2;
        v = FOREVER;
        if (rc == 0) map->Update(opt.time, v);
    }
    if (rc == 0 && !options.outputText.empty()) {
        const std::string number = outputNumber(cd->ClassName() ? cd->ClassName() : L"", options.outputText);
        int k;
        if (!parseInt(number, -2147483647L, 2147483647L, k)) {
            std::fprintf(stderr, "pfx-host map: unknown output \"%s\"; the outputs:\n%s",
                         options.outputText.c_str(), outputNames().c_str());
            rc = 2;
        } else if (!setParameter(pb, "output", number)) {
            rc = 2;
        }
    }
    for (const auto& [param, value] : options.params)
        if (rc == 0 && !isLookChoice(param) && !setParameter(pb, param, value)) rc = 2;
    if (rc == 0) {
        std::vector<AColor> px = renderMapPlane(map, opt);
        if (!writePng(options.out, px, opt.width, opt.height, options.normalize))
            rc = 1;
        else
            std::printf("pfx-host map: wrote %s (%dx%d)\n", options.out.c_str(), opt.width, opt.height);
    }
    if (map) map->DeleteThis();
    lib->unload();
    return rc;
}
