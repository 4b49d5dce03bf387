/*
 * Checks that AtomicFile writes to a temporary entry and replaces the target only when commit
 * succeeds. Before the commit the target is absent or unchanged. After an abandoned, aborted or
 * failed write the previous content stays. No temporary entry is left in the folder afterwards,
 * which each test checks through the TempDir fixture's entries().
 */
#include "fluid/files/atomic_file.h"

#include "files_test_helper.h"

using files_test::readFile;
using files_test::writeFile;

class AtomicFileTest : public files_test::TempDir {};

TEST_F(AtomicFileTest, CommitWritesTheFileAndLeavesNoTemporary) {
    AtomicFile f;
    ASSERT_TRUE(f.open(path("out.txt")));
    EXPECT_TRUE(f.write("hello "));
    EXPECT_TRUE(f.write("world\n"));
    // Until the commit, readers of the target see nothing.
    EXPECT_FALSE(std::filesystem::exists(path("out.txt")));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(readFile(path("out.txt")), "hello world\n");
    // Only the target is listed, so the temporary was renamed into place and not copied beside it.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, CommitReplacesAnExistingFile) {
    // The old content is longer than the new, so the result shows the target was replaced and not
    // partly overwritten.
    writeFile(path("out.txt"), "old content that is longer than the new one");
    AtomicFile f;
    ASSERT_TRUE(f.open(path("out.txt")));
    ASSERT_TRUE(f.write("new"));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(readFile(path("out.txt")), "new");
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AtomicFileTest, AbandonedWriteKeepsThePreviousFile) {
    writeFile(path("out.txt"), "previous");
    {
        AtomicFile f;
        ASSERT_TRUE(f.open(path("out.txt")));
        ASSERT_TRUE(f.write("partial"));
        // destroyed without commit
    }
    EXPECT_EQ(readFile(path("out.txt")), "previous");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});

    AtomicFile g;
    ASSERT_TRUE(g.open(path("out.txt")));
    // After abort, commit reports failure and changes nothing.
    g.abort();
    EXPECT_FALSE(g.commit());
    EXPECT_EQ(readFile(path("out.txt")), "previous");
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AtomicFileTest, OpenFailsWhereNothingCanBeCreated) {
    AtomicFile f;
    EXPECT_FALSE(f.open(path("missing_folder/out.txt")));
    // Neither an empty path nor a path that names a folder can be opened.
    EXPECT_FALSE(f.open(std::filesystem::path()));
    EXPECT_FALSE(f.open(dir_ / ""));  // a folder, no file name
    // After every open has failed, write and commit fail as well.
    EXPECT_FALSE(f.write("x"));
    EXPECT_FALSE(f.commit());
    EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicFileTest, FullDiskFailsAndKeepsThePreviousFile) {
    writeFile(path("out.txt"), "previous");
    std::string big(64 * 1024, 'x');
    bool committed = true;
    {
        // The limit lasts only for this block, so the 64 KB write fails while the checks after the
        // block run without it.
        files_test::FileSizeLimit limit(4096);
        AtomicFile f;
        ASSERT_TRUE(f.open(path("out.txt")));
        f.write(big);  // may be buffered; the failure must show by the commit at the latest
        committed = f.commit();
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(readFile(path("out.txt")), "previous");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporary) {
    // The target is a non-empty folder: the rename cannot replace it.
    std::filesystem::create_directories(path("target/inner"));
    AtomicFile f;
    // Opening succeeds because the temporary is created beside the target; only the final rename
    // is refused.
    ASSERT_TRUE(f.open(path("target")));
    ASSERT_TRUE(f.write("data"));
    EXPECT_FALSE(f.commit());
    EXPECT_TRUE(std::filesystem::is_directory(path("target")));
    // The failed commit removed its temporary, so only the folder is listed.
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}
