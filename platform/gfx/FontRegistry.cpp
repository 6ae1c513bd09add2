#include "platform/gfx/FontRegistry.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/gfx/GfxLog.h"

namespace plat {
namespace {

// Size used for a height of 0 (the original's font mapper picks a small default).
constexpr int kDefaultCellHeight = 16;
// Sizes come from skin and layout files. Past twice the panel's height a glyph shows nothing
// useful, yet a size of 20000 would cache hundreds of megabytes per glyph.
constexpr int kMaxFontPixels = 2048;

int LimitedSize(int size, const std::string& face, const char* what) {
    if (size >= -kMaxFontPixels && size <= kMaxFontPixels) return size;
    int limited = size < 0 ? -kMaxFontPixels : kMaxFontPixels;
    GfxLog("Font \"%s\" %s %d limited to %d", face.c_str(), what, size, limited);
    return limited;
}

}  // namespace

FontRegistry& FontRegistry::Instance() {
    static FontRegistry* registry = new FontRegistry;
    return *registry;
}

std::mutex& FontRegistry::TextMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

FontRegistry::FontRegistry() {
    FcInit();
    FT_Library lib = nullptr;
    std::lock_guard lock(TextMutex());
    if (FT_Init_FreeType(&lib) != 0) GfxLog("FreeType could not be initialised");
    library_ = lib;
}

bool FontRegistry::AddPrivateFontFile(const std::string& path) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) absolute = path;
    std::lock_guard lock(fcMutex_);
    if (privateFiles_.count(absolute)) return true;
    if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str()))) {
        GfxLog("Font file %s could not be loaded", path.c_str());
        return false;
    }
    privateFiles_.insert(absolute);
    return true;
}

int FontRegistry::PrivateFaceCount() {
    std::lock_guard lock(fcMutex_);
    FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
    return set ? set->nfont : 0;
}

bool FontRegistry::Match(const FontRequest& wanted, std::string& file, int& index, bool& synthesizeBold,
                         bool& synthesizeItalic) {
    std::lock_guard lock(fcMutex_);
    FcPattern* pattern = FcPatternCreate();
    if (!wanted.face.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.face.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(wanted.weight > 0 ? wanted.weight : 400));
    FcPatternAddInteger(pattern, FC_SLANT, wanted.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* path = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch;
    if (ok) file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    // The match carries the requested weight and slant; fontconfig says through "embolden" and
    // a shear matrix when the chosen face lacks them.
    FcBool embolden = FcFalse;
    FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
    FcMatrix* matrix = nullptr;
    bool sheared = FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix && matrix->xy != 0;
    synthesizeBold = embolden == FcTrue && wanted.weight >= 600;
    synthesizeItalic = sheared && wanted.italic;
    FcPatternDestroy(match);
    return ok;
}

FontPtr FontRegistry::CreateFont(const FontRequest& request) {
    FontRequest wanted = request;
    wanted.height = LimitedSize(request.height, request.face, "height");
    wanted.width = LimitedSize(request.width, request.face, "width");
    std::string file;
    int index = 0;
    bool synthesizeBold = false, synthesizeItalic = false;
    if (!Match(wanted, file, index, synthesizeBold, synthesizeItalic)) {
        GfxLog("No font matches face \"%s\"", wanted.face.c_str());
        return nullptr;
    }
    std::lock_guard lock(TextMutex());
    FT_Face face = nullptr;
    if (!library_ || FT_New_Face(static_cast<FT_Library>(library_), file.c_str(), index, &face) != 0) {
        GfxLog("Font file %s could not be opened", file.c_str());
        return nullptr;
    }
    // Cell metrics come from the OS/2 Windows ascent and descent, as the original's text API did.
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double upem = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    double winAscent = os2 && os2->usWinAscent ? os2->usWinAscent : double(face->ascender);
    double winDescent = os2 && os2->usWinAscent ? os2->usWinDescent : -double(face->descender);
    if (winAscent + winDescent <= 0) {
        winAscent = upem * 0.8;
        winDescent = upem * 0.2;
    }
    double cellUnits = winAscent + winDescent;
    int cell = wanted.height > 0 ? wanted.height : kDefaultCellHeight;
    double emPx = wanted.height < 0 ? -double(wanted.height) : cell * upem / cellUnits;
    double avgUnits = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
    double emX = wanted.width != 0 ? std::abs(wanted.width) * upem / avgUnits : emPx;
    FT_Set_Char_Size(face, FT_F26Dot6(std::lround(emX * 64)), FT_F26Dot6(std::lround(emPx * 64)), 72, 72);

    FontPtr font(new Font);
    font->request_ = request;
    font->file_ = file;
    font->face_ = face;
    font->ascent_ = int(std::lround(winAscent * emPx / upem));
    font->descent_ = wanted.height > 0 ? wanted.height - font->ascent_ : int(std::lround(winDescent * emPx / upem));
    font->averageWidth_ = int(std::lround(avgUnits * emX / upem));
    font->syntheticBold_ = synthesizeBold;
    font->syntheticItalic_ = synthesizeItalic;
    font->emboldenStrength_ = std::lround(emPx * 64 / 24);
    return font;
}

}  // namespace plat

// fontconfig keeps the faces of private font files for the life of the process in pointers it
// stores encoded, which the leak checker cannot follow; these are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:FcConfigAppFontAddFile\nleak:libfontconfig.so\n";
}
