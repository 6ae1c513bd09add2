#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat {

// A font request with the sizing rules of the panel's original text API:
// height > 0 is the cell height (ascent + descent), height < 0 the em height, 0 a default;
// width != 0 scales x so that the average character width matches it.
struct FontRequest {
    std::string face;
    int height = 0;
    int width = 0;
    int weight = 400;
    bool italic = false;
};

// One rendered glyph: 8-bit coverage, its offset from the pen on the baseline, its advance.
struct Glyph {
    int left = 0;  // from the pen position to the first column
    int top = 0;   // from the baseline up to the first row
    int width = 0;
    int height = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
};

class FontFace;

// A sized font. Glyphs are rendered once and cached; FreeType is entered only under the
// process-wide text lock, because its faces are not thread-safe.
class Font {
public:
    ~Font();
    const FontRequest& Request() const { return request_; }
    const std::string& File() const { return file_; }
    int Ascent() const { return ascent_; }
    int Descent() const { return descent_; }
    int Height() const { return ascent_ + descent_; }
    int AverageCharWidth() const { return averageWidth_; }

    // Glyphs for each code point of text, valid as long as the font lives.
    void GetGlyphs(std::u32string_view text, std::vector<const Glyph*>& out);
    const Glyph& GetGlyph(char32_t c);
    int TextWidth(std::u32string_view text);

private:
    friend class FontRegistry;
    Font() = default;
    const Glyph* FindCached(char32_t c) const;
    const Glyph& Render(char32_t c);

    FontRequest request_;
    std::string file_;
    int ascent_ = 0;
    int descent_ = 0;
    int averageWidth_ = 0;
    bool syntheticBold_ = false;
    bool syntheticItalic_ = false;
    long emboldenStrength_ = 0;  // 26.6 pixels
    void* face_ = nullptr;       // FT_Face, owned
    mutable std::mutex cacheMutex_;
    const Glyph* ascii_[128] = {};
    std::unordered_map<char32_t, std::unique_ptr<Glyph>> cache_;
};

using FontPtr = std::shared_ptr<Font>;

}  // namespace plat
