// The Windows file and folder calls on this platform.
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/files.h"
#include "platform/win/wide_text.h"

namespace {
class WinFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Any leftover folder of the same name is removed first, so each test starts empty.
        dir_ = std::filesystem::temp_directory_path() /
               ("pfx_win_files_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Gives the wide form of a path in the test folder, as the Windows calls take it.
    std::wstring path(const std::string& name) const { return utf8ToWide((dir_ / name).string()); }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
};
}  // namespace

TEST_F(WinFiles, AppendOpenCreatesAndWritesAtTheEnd) {
    std::wstring p = path("log.txt");
    for (const char* line : {"one\n", "two\n"}) {
        // OPEN_ALWAYS creates the file on the first pass and opens the existing one on the second.
        HANDLE h = CreateFileW(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Append-only handles write at the end whatever the file pointer says.
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        DWORD written = 0;
        // Each line is four bytes, newline included.
        EXPECT_TRUE(WriteFile(h, line, 4, &written, nullptr));
        EXPECT_EQ(written, 4u);
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(read("log.txt"), "one\ntwo\n");
}

TEST_F(WinFiles, DispositionsAndAccessAreHonoured) {
    std::wstring p = path("f.bin");
    // OPEN_EXISTING on a missing file fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[4] = {};
    // n starts at 7 to show that a failed read sets the count to zero.
    DWORD n = 7;
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));  // no read access
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(WriteFile(h, "abcd", 4, &n, nullptr));
    CloseHandle(h);
    // CREATE_NEW refuses once the file exists.
    EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    EXPECT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_TRUE(ReadFile(h, buf, 4, &n, nullptr));  // end of file is not a failure
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));  // no write access
    CloseHandle(h);
    EXPECT_FALSE(CloseHandle(h));  // a closed handle is stale
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // CREATE_ALWAYS truncates the existing file, which reads back empty.
    h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
    EXPECT_EQ(read("f.bin"), "");
}

TEST_F(WinFiles, FoldersMovesDeletesAndBackslashes) {
    std::wstring sub = path("sub");
    EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    // A second create of the same folder fails with ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // A folder reports exactly the directory attribute.
    EXPECT_EQ(GetFileAttributesW(sub.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // A folder cannot be opened as a file, even with OPEN_ALWAYS.
    EXPECT_EQ(CreateFileW(sub.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // Only the last folder of a path is created, so a missing parent fails.
    EXPECT_FALSE(CreateDirectoryW(path("missing/deeper").c_str(), nullptr));

    // A backslash separates folders, as on Windows.
    std::wstring a = sub + L"\\a.txt";
    // The std::filesystem check below shows the backslash path landed in the sub folder.
    FILE* f = _wfopen(a.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("A", f);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "sub" / "a.txt"));
    EXPECT_TRUE(pathExists(a.c_str()));

    // A forward slash works as well.
    std::wstring b = path("sub/b.txt");
    f = _wfopen(b.c_str(), L"wb");
    std::fclose(f);
    // MoveFileW refuses an existing target; with MOVEFILE_REPLACE_EXISTING the move overwrites it
    // and b.txt holds "A".
    EXPECT_FALSE(MoveFileW(a.c_str(), b.c_str()));  // the target exists
    EXPECT_TRUE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(pathExists(a.c_str()));
    EXPECT_EQ(read("sub/b.txt"), "A");
    EXPECT_FALSE(DeleteFileW(sub.c_str()));  // not a file
    EXPECT_TRUE(DeleteFileW(b.c_str()));
    // A second delete finds no file and fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(DeleteFileW(b.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The folder is empty by now, so it can be removed.
    EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
    // Opening in a missing folder fails, and so does the unknown mode "q" below, as does a null
    // path for CreateFileW.
    EXPECT_EQ(_wfopen(path("nowhere/x").c_str(), L"rb"), nullptr);
    EXPECT_EQ(_wfopen(b.c_str(), L"q"), nullptr);
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}
