#pragma once
// Shared fixture of the host program's tests: a private temporary folder that is also the event
// log's LOCALAPPDATA, and helpers to write and read files in it.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/viewport_pictures.h"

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

// Runs a shell command and returns what it printed on standard output; `status` receives its
// exit code.
inline std::string runCommand(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    status = pclose(pipe);
    return out;
}

// A PNG file's pixels (empty when it cannot be read).
inline Picture readPng(const std::string& path) {
    Picture p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        p.pixels.resize(size_t(p.width) * size_t(p.height));
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.pixels[size_t(y) * size_t(p.width) + size_t(x)] =
                    reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x];
    }
    cairo_surface_destroy(s);
    return p;
}

// The text of examples/NAME in the source tree.
inline std::string exampleText(const std::string& name) {
    std::ifstream in(std::string(PFX_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the first `from` in text by `to`; the test fails when text holds no `from`.
inline void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// A fluid setting of the loaded plug-in by name, read through its pfxGetSettingByName.
class PluginSettingReader {
public:
    using GetSettingFn = int (*)(const char*, char*, int);
    explicit PluginSettingReader(void* symbol) : get_(reinterpret_cast<GetSettingFn>(symbol)) {}
    bool valid() const { return get_ != nullptr; }
    double operator()(const char* name) const {
        char buf[64] = {};
        EXPECT_TRUE(get_ && get_(name, buf, int(sizeof buf))) << name;
        return std::atof(buf);
    }

private:
    GetSettingFn get_;
};

}  // namespace host_test
