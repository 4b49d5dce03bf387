// The device code's headers must not read the built-in indices (threadIdx, blockIdx, blockDim,
// gridDim): in the CPU build each source file has its own copy of them, so a non-inlined copy of
// a header function could read another file's. Helpers in headers take indices as parameters.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The text without // and /* */ comments and without string literals.
std::string codeOnly(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
            out += '\n';
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? s.size() : end + 1;
            out += ' ';
        } else if (s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
            out += "\"\"";
        } else {
            out += s[i];
        }
    }
    return out;
}

// Whether the code names one of the built-in indices as a whole word.
bool readsIndices(const std::string& code) {
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (const char* word : {"threadIdx", "blockIdx", "blockDim", "gridDim"}) {
        const std::string w(word);
        for (size_t at = code.find(w); at != std::string::npos; at = code.find(w, at + 1)) {
            const bool startOk = at == 0 || !ident(code[at - 1]);
            const bool endOk = at + w.size() == code.size() || !ident(code[at + w.size()]);
            if (startOk && endOk) return true;
        }
    }
    return false;
}

}  // namespace

TEST(CudaIndexRule, CodeOnlyDropsCommentsAndStrings) {
    EXPECT_EQ(codeOnly("a // threadIdx\nb /* blockIdx */ c \"gridDim\" d"), "a \nb   c \"\" d");
    EXPECT_TRUE(readsIndices("int i = blockIdx.x;"));
    EXPECT_FALSE(readsIndices("int myblockIdx = threadIdx_2;"));
}

TEST(CudaIndexRule, HeadersOfTheDeviceCodeDoNotReadTheBuiltInIndices) {
    namespace fs = std::filesystem;
    std::string offenders;
    for (const char* dir : {"fluid", "maps"}) {
        const fs::path root = fs::path(PFX_SOURCE_DIR) / dir;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cuh" && ext != ".hpp")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            if (readsIndices(codeOnly(text.str()))) offenders += "  " + entry.path().string() + "\n";
        }
    }
    EXPECT_TRUE(offenders.empty())
        << "these headers read threadIdx/blockIdx/blockDim/gridDim; pass indices to helpers as "
           "parameters instead:\n"
        << offenders;
}
