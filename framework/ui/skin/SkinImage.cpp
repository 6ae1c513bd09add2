/*
 * Turns skin image names into bitmaps. LoadSkinImage first checks the skin's cache. It passes
 * names containing '+' to ComposeSkinImage and all others to LoadPart. LoadPart parses the name,
 * logs refused modifiers, finds and decodes the file, fits it to any [w,h] box and then recolours
 * it. ComposeSkinImage loads the first part as the ground and blends each later part onto it at
 * that part's (x,y). FitImage scales an image to fit its box and centres it on a transparent
 * bitmap.
 */
#include "framework/ui/skin/SkinImage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/skin/Recolour.h"
#include "framework/ui/skin/SkinLog.h"
#include "framework/ui/skin/SkinName.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/ImageCodecs.h"
#include "platform/gfx/Resampler.h"

namespace zkf {

namespace {

void LogProblems(std::string_view name, const SkinImageName& parsed) {
    for (const std::string& problem : parsed.problems)
        SkinLog("Skin image \"%.80s\": %s", std::string(name).c_str(), problem.c_str());
}

std::shared_ptr<plat::Bitmap> LoadPart(Skin& skin, std::string_view name, bool optional) {
    SkinImageName parsed = ParseSkinImageName(name);
    LogProblems(name, parsed);
    // An unusable base name is never passed to the file search.
    const std::string path = parsed.baseSafe ? skin.FindFile(parsed.base) : std::string();
    plat::BitmapPtr image = path.empty() ? nullptr : plat::LoadImageFile(path);
    if (!image || image->Empty()) {
        if (optional) return nullptr;
        if (path.empty())
            SkinLog("Skin image \"%.80s\" not found", std::string(name).c_str());
        else
            SkinLog("Skin image \"%.120s\" not readable", path.c_str());
        const plat::Size box = parsed.box.value_or(plat::Size{});
        // Sized by the box, or 0 x 0 without one; with optional false, LoadPart returns a bitmap,
        // never null.
        return std::make_shared<plat::Bitmap>(box.width, box.height);
    }
    // Fitting comes before recolouring, so the recolour works on the resampled pixels.
    if (parsed.box && parsed.box != image->GetSize())
        image = std::make_shared<plat::Bitmap>(FitImage(*image, parsed.box->width, parsed.box->height));
    if (parsed.recolour) Recolour(*image, *parsed.recolour);
    return image;
}

}  // namespace

plat::Bitmap FitImage(const plat::Bitmap& image, int width, int height) {
    plat::Bitmap out(std::max(width, 0), std::max(height, 0));
    if (image.Empty() || out.Empty()) return out;
    // The smaller ratio keeps the whole image inside the box. Example: 100x50 into 40x40 gives
    // scale 0.4, drawn 40x20 at (0,10).
    const double scale = std::min(double(width) / image.Width(), double(height) / image.Height());
    // The clamp keeps at least one pixel and never exceeds the box.
    const int drawnW = std::clamp(int(std::lround(image.Width() * scale)), 1, width);
    const int drawnH = std::clamp(int(std::lround(image.Height() * scale)), 1, height);
    const plat::Point at{int(std::lround((width - image.Width() * scale) / 2)),
                         int(std::lround((height - image.Height() * scale) / 2))};
    plat::Canvas canvas(out);
    // When the size is unchanged the image is copied directly and no resample happens.
    if (drawnW == image.Width() && drawnH == image.Height())
        canvas.Copy(at, image);
    else
        canvas.Copy(at, plat::ResizeBicubic(image, drawnW, drawnH));
    return out;
}

SkinBitmap LoadSkinImage(Skin& skin, std::string_view name, bool useCache, bool optional) {
    // A cache hit returns before the composite test, so a cached composite is not rebuilt.
    if (useCache)
        if (SkinBitmap hit = skin.Cache().Find(name)) return hit;
    // Composites ignore useCache and optional: ComposeSkinImage always caches its result.
    if (IsCompositeName(name)) return ComposeSkinImage(skin, name);
    SkinBitmap image = LoadPart(skin, name, optional);
    // Insert may hand back a bitmap another thread stored first, rather than this one.
    if (image && useCache) return skin.Cache().Insert(name, std::move(image));
    return image;
}

SkinBitmap LoadSkinImage(std::string_view name, bool useCache, bool optional) {
    return LoadSkinImage(*ActiveSkin(), name, useCache, optional);
}

SkinBitmap ComposeSkinImage(Skin& skin, std::string_view name) {
    const std::vector<std::string_view> parts = SplitCompositeName(name);
    // Parts load as mandatory, so a missing part blends an empty bitmap instead of failing; the
    // ground's own (x,y) is not used.
    std::shared_ptr<plat::Bitmap> ground =
        parts.empty() ? std::make_shared<plat::Bitmap>() : LoadPart(skin, parts.front(), false);
    plat::Canvas canvas(*ground);
    for (size_t i = 1; i < parts.size(); ++i) {
        std::shared_ptr<plat::Bitmap> part = LoadPart(skin, parts[i], false);
        // Each part is parsed again only for its position; LoadPart has already applied its box
        // and colour.
        const plat::Point at = ParseSkinImageName(parts[i]).at.value_or(plat::Point{});
        canvas.Blend(at, *part, part->Bounds());
    }
    // Stored in the cache even when the caller asked for no cache.
    return skin.Cache().Insert(name, std::move(ground));
}

SkinBitmap ComposeSkinImage(std::string_view name) {
    return ComposeSkinImage(*ActiveSkin(), name);
}

}  // namespace zkf
