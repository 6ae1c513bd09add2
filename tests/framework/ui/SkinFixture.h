#pragma once
// A throw-away program folder with skin folders, for tests of the skin loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/ui/skin/Skin.h"
#include "platform/gfx/ImageCodecs.h"

namespace uitest {

class SkinFolder {
public:
    SkinFolder() {
        root_ = std::filesystem::temp_directory_path() /
                ("ui20-skin-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~SkinFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Root() const { return root_.string(); }

    // Writes a PNG at "<prefix>Skins/<skin>/<base>.png".
    void Put(const std::string& skin, const std::string& base, const plat::Bitmap& image,
             const std::string& prefix = "") const {
        const std::filesystem::path path = root_ / (prefix + "Skins/" + skin + "/" + base + ".png");
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(plat::SavePng(image, path.string()));
    }
    // An empty file: enough for the search, which only looks for existence.
    void Touch(const std::string& relative) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "";
    }

    zkf::SkinLocation Location(const std::string& skin = "Default", bool embedded = false) const {
        return zkf::SkinLocation{Root(), skin, embedded};
    }

private:
    std::filesystem::path root_;
    static inline int counter_ = 0;
};

// A w x h image whose pixel (x, y) is opaque with red x, green y, blue `blue`.
inline plat::Bitmap Gradient(int w, int h, uint8_t blue = 7) {
    plat::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Set(x, y, plat::Rgb(uint8_t(x), uint8_t(y), blue));
    return b;
}

}  // namespace uitest
