#include "fluid/files/obj_export.h"

#include <charconv>
#include <new>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fluid/files/atomic_file.h"
#include "platform/win/files.h"

namespace {

// Output is gathered in a buffer and handed to the file in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 20;

// Appends a float as "%.6f" would print it, independent of the process locale.
void appendFixed6(std::string& out, float value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6);
    if (res.ec == std::errc()) {
        out.append(buf, res.ptr);
    } else {
        out += "0.000000";  // cannot happen for a float in 64 characters; keeps the line well formed
    }
}

void appendInt(std::string& out, long long value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

}  // namespace

int32_t writeObjMesh(const Mesh& mesh, const std::wstring& path, int32_t materialId) {
    const int numVerts = mesh.getNumVerts();
    const int numFaces = mesh.getNumFaces();
    if (numVerts <= 2 || numFaces <= 0 || !mesh.verts || !mesh.faces || path.empty()) return 0;
    if (materialId < 0 || materialId > 0xFFFF) return 0;  // no face can carry such an id

    // A face that names a vertex outside the mesh cannot be written correctly; it is left out.
    auto selected = [&](const Face& face) {
        return face.getMatID() == static_cast<MtlID>(materialId) && face.v[0] < DWORD(numVerts) &&
               face.v[1] < DWORD(numVerts) && face.v[2] < DWORD(numVerts);
    };
    try {
        // New (0-based) index of each vertex in the file, in the order the selected faces use them.
        std::vector<int32_t> newIndex(size_t(numVerts), -1);
        std::vector<int32_t> order;  // old index of each written vertex
        int32_t faceCount = 0;
        for (int f = 0; f < numFaces; ++f) {
            const Face& face = mesh.faces[f];
            if (!selected(face)) continue;
            for (int k = 0; k < 3; ++k) {
                int32_t& ni = newIndex[face.v[k]];
                if (ni < 0) {
                    ni = static_cast<int32_t>(order.size());
                    order.push_back(static_cast<int32_t>(face.v[k]));
                }
            }
            ++faceCount;
        }
        if (faceCount == 0) return 0;

        AtomicFile file;
        if (!file.open(widePath(path.c_str()))) return 0;
        const bool foam = materialId == kObjFoamShellId;
        std::string out;
        out.reserve(kFlushBytes + 256);
        out += foam ? "# PellimarFluid foam shell export\n" : "# PellimarFluid water surface export\n";
        out += foam ? "o PF_Foam\n" : "o PF_Domain\n";
        for (int32_t old : order) {
            const Point3& p = mesh.verts[old];
            out += "v ";
            appendFixed6(out, p.x);
            out += ' ';
            appendFixed6(out, p.y);
            out += ' ';
            appendFixed6(out, p.z);
            out += '\n';
            if (out.size() >= kFlushBytes) {
                if (!file.write(out)) return 0;
                out.clear();
            }
        }
        for (int f = 0; f < numFaces; ++f) {
            const Face& face = mesh.faces[f];
            if (!selected(face)) continue;
            out += "f ";
            for (int k = 0; k < 3; ++k) {
                if (k) out += ' ';
                appendInt(out, static_cast<long long>(newIndex[face.v[k]]) + 1);
            }
            out += '\n';
            if (out.size() >= kFlushBytes) {
                if (!file.write(out)) return 0;
                out.clear();
            }
        }
        if (!file.write(out) || !file.commit()) return 0;
        return faceCount;
    } catch (const std::bad_alloc&) {
        return 0;  // the temporary file, if any, is removed by AtomicFile's destructor
    }
}

std::wstring objPathForId(const std::wstring& path, int32_t id) {
    const size_t nameStart = [&] {
        size_t sep = path.find_last_of(L"\\/");
        return sep == std::wstring::npos ? size_t(0) : sep + 1;
    }();
    size_t dot = path.rfind(L'.');
    std::wstring stem, extension;
    if (dot == std::wstring::npos || dot < nameStart) {
        stem = path;
        extension = L".obj";
    } else {
        stem = path.substr(0, dot);
        extension = path.substr(dot);
    }
    std::wstring result = stem + L"_id" + std::to_wstring(static_cast<long long>(id) + 1) + extension;
    if (result.size() > kObjPathMaxChars) return std::wstring();
    return result;
}
