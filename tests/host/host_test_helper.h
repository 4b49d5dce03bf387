#pragma once
// Shared fixture of the host program's tests: a private temporary folder that is also the event
// log's LOCALAPPDATA, and helpers to write and read files in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "local_app_data.h"

namespace host_test {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override { dir_ = localAppData_.enter("pfx_host_"); }
    void TearDown() override { localAppData_.leave(); }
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
    test_support::PrivateLocalAppData localAppData_;
};

}  // namespace host_test
