/*
 * Parses OBJ text line by line into a list of vertices and a flat list of triangle corner indices,
 * and builds a Mesh only after the whole text has passed, so the caller's mesh changes only on
 * success. readObjMesh reads the file under the size limit and hands the text to parseObjText with
 * the path as the name used in messages. The helpers split each line into tokens separated by
 * blanks or tabs and read numbers with std::from_chars, which uses no locale.
 */
#include "host/obj_reader.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "host/file_reader.h"

namespace {

std::string_view trimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// Next blank-separated token of `s` (advancing it); empty at the end.
std::string_view nextToken(std::string_view& s) {
    // Leading blanks go first, so the token starts at the first non-blank. For example, s = "  v 1
    // 2" returns "v" and leaves s = " 1 2".
    s = trimLeft(s);
    size_t i = 0;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    std::string_view tok = s.substr(0, i);
    s = s.substr(i);
    return tok;
}

bool parseFloat(std::string_view tok, float& out) {
    if (tok.empty()) return false;
    // from_chars takes no plus sign, so one is stripped here. "+1.5" reads as 1.5, but "++1" still
    // fails.
    if (tok[0] == '+') tok.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    // The end-pointer test refuses trailing text such as "1.5x". isfinite refuses the "inf" and
    // "nan" that from_chars accepts.
    if (r.ec != std::errc() || r.ptr != tok.data() + tok.size() || !std::isfinite(v)) return false;
    // The limit holds for the float that is kept, so a coordinate read here and written back with
    // enough digits to round-trip reads again.
    const float f = float(v);
    // A double such as 1e39 is finite but becomes infinite as a float. That case and any magnitude
    // above 3.0e38 are both refused.
    if (!std::isfinite(f) || std::fabs(f) > 3.0e38f) return false;
    out = f;
    return true;
}

bool parseIndex(std::string_view tok, long long& out) {
    if (tok.empty()) return false;
    // A leading minus is accepted, which lets relative indices through. A value too large for long
    // long reports an error and is refused.
    auto r = std::from_chars(tok.data(), tok.data() + tok.size(), out);
    return r.ec == std::errc() && r.ptr == tok.data() + tok.size();
}

}  // namespace

bool parseObjText(std::string_view text, const std::string& name, Mesh& mesh, std::string& error) {
    std::vector<Point3> verts;
    std::vector<int> tris;
    size_t lineNo = 0;
    // The lambda reads lineNo when it is called, so each message names the 1-based line being
    // parsed.
    auto fail = [&](const std::string& why) {
        error = name + ":" + std::to_string(lineNo) + ": " + why;
        return false;
    };
    // A UTF-8 byte-order mark (some editors write one) is no part of the first line.
    size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (pos < text.size()) {
        // A last line without a newline ends at the text's end. pos then passes the size and the
        // loop stops.
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        std::string_view rest = line;
        // Blank lines, comment-only lines and every other keyword match neither branch and are
        // skipped.
        std::string_view keyword = nextToken(rest);
        if (keyword == "v") {
            Point3 p;
            for (int k = 0; k < 3; ++k) {
                std::string_view tok = nextToken(rest);
                if (!parseFloat(tok, p[k]))
                    return fail("bad vertex: expected three finite numbers, got '" + std::string(tok) + "'");
            }
            std::string_view w = nextToken(rest);
            float ignored;
            if (!w.empty() && !parseFloat(w, ignored))
                return fail("bad vertex weight '" + std::string(w) + "'");
            if (!nextToken(rest).empty()) return fail("bad vertex: more than four numbers");
            // The count is checked before the push, so at most kObjMaxVertices vertices are kept.
            if (int(verts.size()) >= kObjMaxVertices)
                return fail("more than " + std::to_string(kObjMaxVertices) + " vertices");
            verts.push_back(p);
        } else if (keyword == "f") {
            std::vector<int> corners;
            for (std::string_view tok = nextToken(rest); !tok.empty(); tok = nextToken(rest)) {
                // Only the part before the first slash is the vertex index: "5/2/7" and "5//3"
                // both give "5". A corner like "/3" gives an empty index and fails.
                std::string_view idx = tok.substr(0, tok.find('/'));
                long long i = 0;
                if (!parseIndex(idx, i)) return fail("bad face corner '" + std::string(tok) + "'");
                long long n = static_cast<long long>(verts.size());
                // With 4 vertices defined, i = 2 gives 1, i = -1 gives 3 (the newest), and i = -5
                // gives -1, which is refused. Only vertices above the face count.
                long long resolved = i > 0 ? i - 1 : n + i;
                if (i == 0 || resolved < 0 || resolved >= n)
                    return fail("face index " + std::to_string(i) + " out of range (" + std::to_string(n) +
                                " vertices defined so far)");
                if (int(corners.size()) >= kObjMaxCorners)
                    return fail("face with more than " + std::to_string(kObjMaxCorners) + " corners");
                corners.push_back(int(resolved));
            }
            if (corners.size() < 3) return fail("face with fewer than three corners");
            // A fan adds corners − 2 triangles, checked against the running total before
            // inserting. A quad adds 2.
            if (tris.size() / 3 + corners.size() - 2 > size_t(kObjMaxFaces))
                return fail("more than " + std::to_string(kObjMaxFaces) + " faces");
            // Corners 0,1,2,3 become the triangles (0,1,2) and (0,2,3).
            for (size_t k = 1; k + 1 < corners.size(); ++k)
                tris.insert(tris.end(), {corners[0], corners[k], corners[k + 1]});
        }
    }
    if (tris.empty()) {
        // This message has no line number because it concerns the whole text.
        error = name + ": no faces";
        return false;
    }
    // The mesh is built in a local and moved in at the end, so every failure above leaves `mesh`
    // as it was.
    Mesh m;
    int nf = int(tris.size() / 3);
    if (!m.setNumVerts(int(verts.size())) || !m.setNumFaces(nf)) {
        error = name + ": out of memory for the mesh";
        return false;
    }
    for (size_t i = 0; i < verts.size(); ++i) m.setVert(int(i), verts[i]);
    for (int f = 0; f < nf; ++f) {
        m.faces[f].setVerts(DWORD(tris[3 * f]), DWORD(tris[3 * f + 1]), DWORD(tris[3 * f + 2]));
        m.faces[f].setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
        m.faces[f].setSmGroup(1);
    }
    mesh = std::move(m);
    return true;
}

bool readObjMesh(const std::string& path, Mesh& mesh, std::string& error) {
    static constexpr InputFileKind kObjFile{"OBJ file", "an OBJ file", nullptr};
    std::string text;
    // The limit is 512 << 20 bytes (512 MiB). On failure, `error` is whatever readWholeFile set.
    if (!readWholeFile(path, kObjFile, kObjMaxFileBytes, text, error)) return false;
    return parseObjText(text, path, mesh, error);
}
