// Writes the default skin: skingen [--out DIR] [--scale S] [--panel WxH]
// DIR defaults to data/Skins/Default of the working directory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gfx/ImageCodecs.h"
#include "tools/skingen/SkinArt.h"

// Parses the option pairs, checks their ranges, renders every skin recipe to DIR/name.png and then
// writes DIR/Fonts.txt, printing how many images were written. Usage and range errors exit with 2,
// and write failures exit with 1.
int main(int argc, char** argv) {
    std::string out = "data/Skins/Default";
    skingen::SkinArtOptions options;
    // Arguments are taken in pairs, so a trailing lone argument such as "skingen --out" is
    // silently ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--out") {
            out = value;
        } else if (option == "--scale") {
            // atof yields 0 for unparsable text, which the range check below then rejects.
            options.scale = std::atof(value.c_str());
        } else if (option == "--panel" &&
                   std::sscanf(value.c_str(), "%dx%d", &options.panelWidth, &options.panelHeight) == 2) {
        } else {
            std::fprintf(stderr, "usage: skingen [--out DIR] [--scale S] [--panel WxH]\n");
            return 2;
        }
    }
    if (options.scale <= 0 || options.scale > 8 || options.panelWidth < 1 || options.panelHeight < 1 ||
        options.panelWidth > 8192 || options.panelHeight > 8192) {
        std::fprintf(stderr, "skingen: scale or panel size out of range\n");
        return 2;
    }
    // Any error ends the run at once, so images written before it stay on disk.
    for (const skingen::SkinArtImage& image : skingen::SkinArtImages()) {
        const std::string path = out + "/" + image.name + ".png";
        std::error_code ec;
        // The name "ZKF/Button1_enabled" needs DIR/ZKF to exist. Errors are ignored here because
        // they show up as a SavePng failure.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (!plat::SavePng(image.draw(options), path)) {
            std::fprintf(stderr, "skingen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::ofstream fonts(out + "/Fonts.txt", std::ios::binary);
    fonts << skingen::SkinFontsText();
    // A failed open also leaves the stream failed, so this check covers it.
    if (!fonts.flush()) {
        std::fprintf(stderr, "skingen: cannot write %s/Fonts.txt\n", out.c_str());
        return 1;
    }
    std::printf("skingen: %zu images written to %s\n", skingen::SkinArtImages().size(), out.c_str());
    return 0;
}
