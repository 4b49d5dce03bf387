// The host program's one reader of whole input files: what it refuses and how it says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "host/file_reader.h"
#include "host_test_helper.h"

namespace {
using FileReader = host_test::HostFixture;

// kNamed carries its own not-found text, which a missing path reports as it stands; kUnnamed's
// null third field gives "cannot open the OBJ file" instead, as the first two cases show.
constexpr InputFileKind kNamed{"scene file", "a scene file", "scene file not found"};
constexpr InputFileKind kUnnamed{"OBJ file", "an OBJ file", nullptr};
// 1 << 20 is 1,048,576 bytes, which the error text calls "1 MB". limit.bin is exactly this size
// and is accepted; over.bin, one byte longer, is refused.
constexpr size_t kLimit = size_t(1) << 20;
}  // namespace

TEST_F(FileReader, RefusesWhatIsNotAWholeRegularFileWithinTheLimit) {
    write("limit.bin", std::string(kLimit, 'x'));
    write("over.bin", std::string(kLimit + 1, 'x'));
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ / "sub");
    std::filesystem::create_symlink(dir_ / "pipe", dir_ / "link");
    struct Case {
        const char* what;
        std::string path;
        const InputFileKind& kind;
        std::string expected;  // the error after "<path>: "
    };
    // The link case shows the regular-file test looks through a symlink to what it names, so a
    // link to a pipe is refused like the pipe itself.
    const Case cases[] = {
        {"nothing there, with its own text", path("none.json"), kNamed, "scene file not found"},
        {"nothing there, without", path("none.obj"), kUnnamed, "cannot open the OBJ file"},
        {"below a file, as if it were a folder", path("limit.bin") + "/x", kNamed, "scene file not found"},
        {"a folder", path("sub"), kUnnamed, "is a folder, not an OBJ file"},
        {"a pipe without a writer (never blocks)", path("pipe"), kNamed, "not a regular file"},
        {"a link to a pipe", path("link"), kNamed, "not a regular file"},
        {"a device", "/dev/null", kUnnamed, "not a regular file"},
        {"one byte over the limit", path("over.bin"), kNamed, "the scene file is larger than 1 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // bytes starts as a known value so the check after the call can tell a failed read that
        // leaves the output alone from one that clears or partly fills it.
        std::string bytes = "before", error;
        EXPECT_FALSE(readWholeFile(c.path, c.kind, kLimit, bytes, error));
        EXPECT_EQ(error, c.path + ": " + c.expected);
        EXPECT_EQ(bytes, "before");  // left as it was
    }
}

TEST_F(FileReader, ReadsEveryByteUpToTheLimit) {
    std::string binary(kLimit, '\0');
    // The multiply and shift spread the values over all bytes, with NUL at index 0 and elsewhere,
    // so only a binary read that keeps every byte matches; the size is the largest accepted.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = char((i * 7919) >> 3);
    // The three contents are empty, CR LF with an embedded NUL (kept by the explicit length of 4),
    // and the full-size binary; a newline translation or a stop at NUL would change them.
    for (const std::string& content : {std::string(), std::string("\r\n\0x", 4), binary}) {
        std::string bytes = "before", error;
        // write returns the file's path, and the same f.bin is rewritten on each pass.
        ASSERT_TRUE(readWholeFile(write("f.bin", content), kNamed, kLimit, bytes, error)) << error;
        EXPECT_EQ(bytes, content);
    }
}
