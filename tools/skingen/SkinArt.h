#pragma once
// The default skin's images, each drawn by a recipe from one palette. Later toolkit and
// application images are added here as further recipes.
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/Bitmap.h"

namespace skingen {

struct SkinArtOptions {
    double scale = 1;                           // widget images; 1 suits the 1920 x 1080 panel
    int panelWidth = 1920, panelHeight = 1080;  // full-panel grounds
};

struct SkinArtImage {
    std::string name;  // skin base name, "ZKF/Button1_enabled"
    std::function<plat::Bitmap(const SkinArtOptions&)> draw;
};

const std::vector<SkinArtImage>& SkinArtImages();
// The skin's "Fonts.txt".
std::string SkinFontsText();

}  // namespace skingen
