#pragma once
// A private LOCALAPPDATA for one test: a fresh folder under the temporary folder, named for the
// process and the running test, that the event log (and anything else reading LOCALAPPDATA)
// uses until the test ends. Shared by the fixtures of the object and host tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

class PrivateLocalAppData {
public:
    // Makes the folder <temp>/<prefix><pid>_<test name> (emptied first), points LOCALAPPDATA at
    // it and returns it.
    std::filesystem::path enter(const std::string& prefix) {
        const char* old = std::getenv("LOCALAPPDATA");
        hadLocal_ = old != nullptr;
        if (old) oldLocal_ = old;
        dir_ = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        return dir_;
    }
    // Restores LOCALAPPDATA as it was before enter and removes the folder.
    void leave() {
        if (hadLocal_)
            setenv("LOCALAPPDATA", oldLocal_.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
    bool hadLocal_ = false;
    std::string oldLocal_;
};

}  // namespace test_support
