/*
 * Turns code points into cached 8-bit coverage glyphs for one sized FreeType face. Every lookup
 * takes cacheMutex_, tries the ASCII table and then the map, and calls Render on a miss. Render
 * enters FreeType under the process-wide text lock, so the lock order is cacheMutex_ first, then
 * the text lock. Glyphs live in unique_ptrs in cache_ and nothing here erases them, so returned
 * pointers stay valid while the font lives.
 */
#include "platform/gfx/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <cstring>

#include "platform/gfx/FontRegistry.h"

namespace plat {

// FT_Done_Face is a FreeType call, so it also runs under the text lock.
Font::~Font() {
    if (face_) {
        std::lock_guard lock(FontRegistry::TextMutex());
        FT_Done_Face(static_cast<FT_Face>(face_));
    }
}

const Glyph* Font::FindCached(char32_t c) const {
    // Code points below 128 are answered from the flat table without hashing; a null entry means
    // not rendered yet.
    if (c < 128) return ascii_[c];
    auto it = cache_.find(c);
    return it == cache_.end() ? nullptr : it->second.get();
}

void Font::GetGlyphs(std::u32string_view text, std::vector<const Glyph*>& out) {
    out.clear();
    out.reserve(text.size());
    std::lock_guard lock(cacheMutex_);
    for (char32_t c : text) {
        const Glyph* g = FindCached(c);
        out.push_back(g ? g : &Render(c));
    }
}

const Glyph& Font::GetGlyph(char32_t c) {
    std::lock_guard lock(cacheMutex_);
    const Glyph* g = FindCached(c);
    return g ? *g : Render(c);
}

int Font::TextWidth(std::u32string_view text) {
    std::lock_guard lock(cacheMutex_);
    int width = 0;
    for (char32_t c : text) {
        const Glyph* g = FindCached(c);
        width += (g ? *g : Render(c)).advance;
    }
    return width;
}

// Called with cacheMutex_ held; takes the text lock for FreeType itself.
const Glyph& Font::Render(char32_t c) {
    auto glyph = std::make_unique<Glyph>();
    {
        std::lock_guard lock(FontRegistry::TextMutex());
        FT_Face face = static_cast<FT_Face>(face_);
        // Embedded bitmaps are skipped so the glyph arrives as an outline that can be emboldened
        // or sheared. If loading fails, the glyph stays empty with advance 0 and is still cached,
        // so it is not retried.
        if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0) {
            FT_GlyphSlot slot = face->glyph;
            long extra = 0;
            if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
                if (syntheticBold_) {
                    FT_Outline_Embolden(&slot->outline, emboldenStrength_);
                    // Emboldening widens the outline by the strength, so the advance grows by the
                    // same 26.6 amount.
                    extra = emboldenStrength_;
                }
                if (syntheticItalic_) FT_GlyphSlot_Oblique(slot);
            }
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& bm = slot->bitmap;
                glyph->left = slot->bitmap_left;
                glyph->top = slot->bitmap_top;
                glyph->width = int(bm.width);
                glyph->height = int(bm.rows);
                glyph->coverage.resize(size_t(bm.width) * bm.rows);
                // Rows are copied one at a time because FreeType's pitch may exceed the width,
                // while coverage is packed at width bytes per row.
                for (unsigned y = 0; y < bm.rows; ++y)
                    std::memcpy(glyph->coverage.data() + size_t(y) * bm.width, bm.buffer + ptrdiff_t(y) * bm.pitch,
                                bm.width);
            }
            // Converts 26.6 to whole pixels, rounded: an advance of 600 (9.375 px) plus 32 gives
            // 632 >> 6 = 9. It is set even when rendering fails, so spacing still holds.
            glyph->advance = int((slot->advance.x + extra + 32) >> 6);
        }
    }
    const Glyph* stored = glyph.get();
    // The pointer stays valid after the move below, since moving the unique_ptr does not move the
    // Glyph.
    if (c < 128) ascii_[c] = stored;
    cache_[c] = std::move(glyph);
    return *stored;
}

}  // namespace plat
