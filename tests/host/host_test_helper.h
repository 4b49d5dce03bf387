#pragma once
// Shared fixture of the host program's tests: a private temporary folder that is also the event
// log's LOCALAPPDATA, and helpers to write and read files in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace host_test {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("LOCALAPPDATA");
        hadLocal_ = old != nullptr;
        if (old) oldLocal_ = old;
        dir_ = std::filesystem::temp_directory_path() /
               ("pfx_host_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadLocal_)
            setenv("LOCALAPPDATA", oldLocal_.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        std::filesystem::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream out(dir_ / name, std::ios::binary);
        out << text;
        return path(name);
    }
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;

private:
    bool hadLocal_ = false;
    std::string oldLocal_;
};

}  // namespace host_test
