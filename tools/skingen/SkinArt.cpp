/*
 * Draws the skin's images from code with Painter. One light Palette supplies the colours. Helpers
 * draw nine-slice frames at a fixed 40 pixels, scaled glyphs and lamps, message frames and the
 * application's icons; the icons go through Pen, which maps a 24-unit grid onto pixels.
 * BuildImages pairs each image name with a function from SkinArtOptions to a bitmap, and
 * SkinArtImages builds that list once and returns it, so drawing happens only when one of the
 * functions is called. SkinFontsText returns the font table as text.
 */
#include "tools/skingen/SkinArt.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Canvas.h"
#include "tools/skingen/Painter.h"

namespace skingen {

namespace {

// One light theme: the toolkit draws black text on faces and blue text on active ones.
struct Palette {
    // Each field is a 0xRRGGBB value for Hex. A name and its Alt partner serve button styles 0 and
    // 1.
    unsigned page = 0xE9ECEF;
    unsigned card = 0xFFFFFF;
    unsigned face = 0xF8F9FA, faceAlt = 0xDEE2E6;
    unsigned pressed = 0xDDE2E6, pressedAlt = 0xC3CAD1;
    unsigned border = 0xADB5BD, borderStrong = 0x868E96;
    unsigned disabledFace = 0xF1F3F5, disabledBorder = 0xDEE2E6;
    unsigned glyph = 0x343A40, glyphSoft = 0x6C757D;
    unsigned accent = 0x3D8BFD, accentLight = 0xD0E2FF;
    unsigned ok = 0x2FB344, attention = 0xF59F00, fault = 0xE03131;
    unsigned track = 0xDEE2E6;
    unsigned led = 0x30FF60;  // any saturated hue: the recolour keeps brightness and takes the hue
};
// The one palette instance; K() hands it to the lambdas in BuildImages.
const Palette kPalette;

// Nine-sliced frames keep their border inside the fixed 10-pixel corner at every scale.
constexpr int kFrame = 40;
// Scales a corner radius but caps it at 9 pixels: 6 at scale 1.2 gives 7.2, while at scale 2 it
// gives 9 rather than 12.
double Corner(double v, const SkinArtOptions& o) {
    return std::min(v * o.scale, 9.0);
}
// Rounds to nearest and never returns less than 1, so a glyph keeps at least one pixel at tiny
// scales; 24 at scale 1.25 gives 30.
int Scaled(int v, const SkinArtOptions& o) {
    return std::max(1, int(std::lround(v * o.scale)));
}

// Fills a whole bitmap with one colour without Painter, so there is no sampling. Channels are not
// clamped here, so c must already lie in 0..1.
plat::Bitmap Flat(int w, int h, const Colour& c) {
    auto byte = [](double v) { return uint8_t(std::lround(v * 255)); };
    return plat::Bitmap(w, h, plat::Argb(byte(c.a), byte(c.r), byte(c.g), byte(c.b)));
}

// A rounded card: border colour outside, face inside; a null face leaves the inside clear.
plat::Bitmap Card(int w, int h, double radius, double border, const Colour& edge, const Colour* face) {
    // The border is painted as the ring between two rounded rectangles, so the face never overlaps
    // it. The inner radius shrinks by the border width, floored at 0, which keeps the ring equally
    // wide around the corners.
    Painter p(w, h);
    Inside outer = RoundRect(0, 0, w, h, radius);
    Inside inner = RoundRect(border, border, w - border, h - border, std::max(0.0, radius - border));
    p.Fill(Minus(outer, inner), edge);
    if (face) p.Fill(inner, *face);
    return p.Result();
}

// state follows the indices BuildImages passes: 0 disabled, 1 enabled, 3 pressed, 4 highlighted.
// Style 0 and 1 pick the lighter and the stronger colour pair. The frame stays 40 pixels at every
// scale, so only the radius r and the border width b grow with o.scale, with b capped at 4.
plat::Bitmap ButtonFace(int style, int state, const SkinArtOptions& o) {
    const Palette& k = kPalette;
    const double r = Corner(6, o), b = std::min(2 * o.scale, 4.0);
    Colour edge = Hex(style == 0 ? k.border : k.borderStrong), face = Hex(style == 0 ? k.face : k.faceAlt);
    // The disabled and highlighted states replace the style's colours entirely.
    if (state == 0) edge = Hex(k.disabledBorder), face = Hex(k.disabledFace);
    if (state == 4) edge = Hex(k.accent), face = Hex(k.accentLight);
    Painter p(kFrame, kFrame);
    // The whole frame is filled with the edge colour first; the face drawn inset by b then leaves
    // a border b wide.
    p.Fill(RoundRect(0, 0, kFrame, kFrame, r), edge);
    if (state == 3) {
        // Pressed: a darker face under an inner top shadow, so it reads as pushed in.
        p.Fill(RoundRect(b, b, kFrame - b, kFrame - b, r - b / 2), Hex(k.borderStrong));
        p.Fill(RoundRect(b, b + 2, kFrame - b, kFrame - b, r - b / 2), Hex(style == 0 ? k.pressed : k.pressedAlt));
    } else {
        p.Fill(RoundRect(b, b, kFrame - b, kFrame - b, r - b / 2), face);
        // A lower lip gives raised faces a little depth without a gradient.
        if (state != 0)
            p.Fill(Minus(RoundRect(b, b, kFrame - b, kFrame - b, r - b / 2),
                         RoundRect(b, b - 2, kFrame - b, kFrame - b - 2, r - b / 2)),
                   Hex(0x000000, 0.10));
    }
    return p.Result();
}

// A disabled field takes the disabled border whatever its style. When enabled, style 0 gets a
// 1.5-pixel strong border and style 1 a 2-pixel accent border.
plat::Bitmap InputField(int style, bool enabled, const SkinArtOptions& o) {
    const Palette& k = kPalette;
    const Colour face = Hex(enabled ? k.card : k.disabledFace);
    const Colour edge = Hex(!enabled ? k.disabledBorder : style == 0 ? k.borderStrong : k.accent);
    return Card(kFrame, kFrame, Corner(4, o), style == 0 ? 1.5 : 2, edge, &face);
}

// An empty rect passes a null face, so Card paints only the border ring and leaves the inside
// unpainted.
plat::Bitmap GroupRect(int style, bool filled, const SkinArtOptions& o) {
    const Palette& k = kPalette;
    const Colour face = Hex(style == 0 ? k.card : k.disabledFace);
    return Card(kFrame, kFrame, Corner(6, o), style == 0 ? 1.5 : 2, Hex(style == 0 ? k.border : k.borderStrong),
                filled ? &face : nullptr);
}

// Style 0 is sunken, 1 raised and 2 an accent outline twice as thick. The shading below is drawn
// after the face, so it tints the face rather than replacing it.
plat::Bitmap Bevel(int style, bool filled, const SkinArtOptions& o) {
    const Palette& k = kPalette;
    const double r = Corner(4, o);
    Painter p(kFrame, kFrame);
    Inside outer = RoundRect(0, 0, kFrame, kFrame, r);
    const double b = style == 2 ? 2 : 1;
    Inside inner = RoundRect(b, b, kFrame - b, kFrame - b, std::max(0.0, r - b));
    const unsigned edge = style == 0 ? k.border : style == 1 ? k.disabledBorder : k.accent;
    p.Fill(Minus(outer, inner), Hex(edge));
    if (filled) p.Fill(inner, Hex(style == 0 ? k.card : style == 1 ? k.face : 0xE7F1FF));
    if (style == 0)  // sunken: shade under the top and left edges
        p.Fill(Minus(inner, RoundRect(b + 2, b + 2, kFrame, kFrame, r)), Hex(0x000000, 0.12));
    if (style == 1)  // raised: a darker lower edge
        p.Fill(Minus(inner, RoundRect(0, 0, kFrame, kFrame - b - 2, r)), Hex(k.border));
    return p.Result();
}

// Gives draw a Painter of the requested size and returns its averaged result, so every glyph below
// is anti-aliased the same way.
plat::Bitmap Glyph(int w, int h, const std::function<void(Painter&)>& draw) {
    Painter p(w, h);
    draw(p);
    return p.Result();
}

// The points describe an upward chevron on a 24-unit grid and are mirrored or transposed for the
// other directions. For direction 3, (6,15), (12,9), (18,15) become (9,6), (15,12), (9,18), with
// the apex at x = 15.
plat::Bitmap Chevron(int direction, const SkinArtOptions& o) {
    const int s = Scaled(24, o);
    // u comes from the rounded size s rather than from o.scale, so the drawing fills the bitmap
    // exactly.
    const double u = s / 24.0;
    return Glyph(s, s, [&](Painter& p) {
        std::vector<std::pair<double, double>> pts = {{6, 15}, {12, 9}, {18, 15}};  // up
        for (auto& [x, y] : pts) {
            double nx = x, ny = y;
            if (direction == 1) ny = 24 - y;                      // down
            if (direction == 2) std::swap(nx, ny);                // left
            if (direction == 3) std::swap(nx, ny), nx = 24 - nx;  // right
            x = nx * u, y = ny * u;
        }
        p.Fill(Stroke(pts, 3 * u), Hex(kPalette.glyph));
    });
}

plat::Bitmap Grip(bool horizontalBar, const SkinArtOptions& o) {
    const int s = Scaled(24, o);
    const double u = s / 24.0;
    return Glyph(s, s, [&](Painter& p) {
        for (int i = -1; i <= 1; ++i) {
            // The lines sit 5 units apart around the centre: 7, 12 and 17 when u is 1.
            // horizontalBar draws them vertical; otherwise they are horizontal.
            const double c = (12 + 5 * i) * u;
            auto line =
                horizontalBar ? Stroke({{c, 6 * u}, {c, 18 * u}}, 2 * u) : Stroke({{6 * u, c}, {18 * u, c}}, 2 * u);
            p.Fill(line, Hex(kPalette.glyphSoft));
        }
    });
}

// A lamp of one saturated hue: darker rim, lit body, white glint.
plat::Bitmap RoundLed(const SkinArtOptions& o) {
    // The rim is a circle half a pixel inside the bitmap's edge. The body covers 84% of the radius
    // and uses a shader, and the glint is drawn last, over both.
    const int s = Scaled(34, o);
    const double c = s / 2.0;
    return Glyph(s, s, [&](Painter& p) {
        p.Fill(Circle(c, c, c - 0.5), Hex(0x14A838));
        p.Fill(Circle(c, c, c * 0.84), [&](double x, double y) {
            // d is the distance from a point up and left of centre, reaching 1 at 1.5 radii. With
            // c = 17 the body's centre gives hypot(3.4, 4.25) / 25.5 ≈ 0.21, so it stays close to
            // the led colour.
            const double d = std::hypot(x - c * 0.8, y - c * 0.75) / (c * 1.5);
            return Mix(Hex(kPalette.led), Hex(0x1CD048), d);
        });
        p.Fill(Circle(c * 0.72, c * 0.66, c * 0.22), Hex(0xFFFFFF, 0.75));
    });
}

plat::Bitmap BarLed(const SkinArtOptions& o) {
    const int w = Scaled(24, o), h = Scaled(6, o);
    return Glyph(w, h, [&](Painter& p) {
        // Three layers: a pill of radius h/2, a lit body inset one pixel, and a highlight over the
        // upper half. The insets are whole pixels and do not scale.
        p.Fill(RoundRect(0, 0, w, h, h / 2.0), Hex(0x14A838));
        p.Fill(RoundRect(1, 1, w - 1, h - 1, h / 2.0 - 1), Hex(kPalette.led));
        p.Fill(RoundRect(2, 1, w - 2, h / 2.0, 1), Hex(0x7FE39A));
    });
}

plat::Bitmap DotLed(const SkinArtOptions& o) {
    // Same three layers as RoundLed in an 8-unit dot, with a one-pixel rim at any scale.
    const int s = Scaled(8, o);
    const double c = s / 2.0;
    return Glyph(s, s, [&](Painter& p) {
        p.Fill(Circle(c, c, c), Hex(0x14A838));
        p.Fill(Circle(c, c, c - 1), Hex(kPalette.led));
        p.Fill(Circle(c * 0.75, c * 0.7, c * 0.3), Hex(0xFFFFFF, 0.6));
    });
}

plat::Bitmap Lock(const SkinArtOptions& o) {
    const int w = Scaled(16, o), h = Scaled(20, o);
    const double u = w / 16.0;
    return Glyph(w, h, [&](Painter& p) {
        std::vector<std::pair<double, double>> arc;
        // The shackle is a half circle of radius 4.5 around (8, 8), from (3.5, 8) over the top at
        // (8, 3.5) to (12.5, 8).
        for (int i = 0; i <= 16; ++i) {
            const double a = M_PI * i / 16;
            arc.push_back({(8 - 4.5 * std::cos(a)) * u, (8 - 4.5 * std::sin(a)) * u});
        }
        // The extra points at y = 10 carry both legs down into the body, which starts at y = 9, so
        // no gap shows between them.
        arc.insert(arc.begin(), {3.5 * u, 10 * u});
        arc.push_back({12.5 * u, 10 * u});
        p.Fill(Stroke(arc, 2.2 * u), Hex(kPalette.glyph));
        p.Fill(RoundRect(1 * u, 9 * u, 15 * u, 19.5 * u, 2 * u), Hex(kPalette.glyph));
        // The white dot is drawn last, so it lies over the dark body.
        p.Fill(Circle(8 * u, 13.5 * u, 1.6 * u), Hex(0xFFFFFF));
    });
}

plat::Bitmap MenuMark(const SkinArtOptions& o) {
    const int s = Scaled(16, o);
    const double u = s / 16.0;
    return Glyph(s, s, [&](Painter& p) {
        // A downward triangle, filled by Polygon's even-odd test rather than stroked.
        p.Fill(Polygon({{3 * u, 5 * u}, {13 * u, 5 * u}, {8 * u, 11.5 * u}}), Hex(kPalette.glyph));
    });
}

plat::Bitmap ClockMark(const SkinArtOptions& o) {
    const int s = Scaled(18, o);
    const double u = s / 18.0, c = s / 2.0;
    return Glyph(s, s, [&](Painter& p) {
        // The face is a ring 2 units thick. The hands below are one polyline from the top, through
        // the centre, to the lower right.
        p.Fill(Minus(Circle(c, c, 8.5 * u), Circle(c, c, 6.5 * u)), Hex(kPalette.glyph));
        p.Fill(Stroke({{c, 4.5 * u}, {c, c}, {c + 3.5 * u, c + 2 * u}}, 1.8 * u), Hex(kPalette.glyph));
    });
}

plat::Bitmap CloseIcon(const SkinArtOptions& o) {
    const int s = Scaled(64, o);
    const double u = s / 64.0;
    return Glyph(s, s, [&](Painter& p) {
        // The strokes are drawn after the disc, so they cover it.
        p.Fill(Circle(32 * u, 32 * u, 30 * u), Hex(kPalette.borderStrong));
        p.Fill(Stroke({{22 * u, 22 * u}, {42 * u, 42 * u}}, 6 * u), Hex(0xFFFFFF));
        p.Fill(Stroke({{42 * u, 22 * u}, {22 * u, 42 * u}}, 6 * u), Hex(0xFFFFFF));
    });
}

plat::Bitmap OkIcon(const SkinArtOptions& o) {
    const int s = Scaled(64, o);
    const double u = s / 64.0;
    return Glyph(s, s, [&](Painter& p) {
        p.Fill(Stroke({{12 * u, 34 * u}, {26 * u, 48 * u}, {52 * u, 18 * u}}, 8 * u), Hex(kPalette.ok));
    });
}

plat::Bitmap CancelIcon(const SkinArtOptions& o) {
    const int s = Scaled(64, o);
    const double u = s / 64.0;
    return Glyph(s, s, [&](Painter& p) {
        p.Fill(Stroke({{16 * u, 16 * u}, {48 * u, 48 * u}}, 8 * u), Hex(kPalette.fault));
        p.Fill(Stroke({{48 * u, 16 * u}, {16 * u, 48 * u}}, 8 * u), Hex(kPalette.fault));
    });
}

plat::Bitmap BackspaceKey(const SkinArtOptions& o) {
    const int w = Scaled(48, o), h = Scaled(32, o);
    const double u = w / 48.0;
    return Glyph(w, h, [&](Painter& p) {
        // The first point is repeated at the end to close the outline. The cross inside is made of
        // two separate strokes.
        p.Fill(Stroke({{16 * u, 5 * u},
                       {43 * u, 5 * u},
                       {43 * u, 27 * u},
                       {16 * u, 27 * u},
                       {5 * u, 16 * u},
                       {16 * u, 5 * u}},
                      3 * u),
               Hex(kPalette.glyph));
        p.Fill(Stroke({{23 * u, 11 * u}, {33 * u, 21 * u}}, 3 * u), Hex(kPalette.glyph));
        p.Fill(Stroke({{33 * u, 11 * u}, {23 * u, 21 * u}}, 3 * u), Hex(kPalette.glyph));
    });
}

plat::Bitmap EnterKey(const SkinArtOptions& o) {
    const int w = Scaled(48, o), h = Scaled(32, o);
    const double u = w / 48.0;
    return Glyph(w, h, [&](Painter& p) {
        // The stem ends at x = 10, inside the arrowhead triangle whose tip is at x = 4, so stroke
        // and triangle meet without a gap.
        p.Fill(Stroke({{40 * u, 5 * u}, {40 * u, 20 * u}, {10 * u, 20 * u}}, 3.5 * u), Hex(kPalette.glyph));
        p.Fill(Polygon({{4 * u, 20 * u}, {15 * u, 11 * u}, {15 * u, 29 * u}}), Hex(kPalette.glyph));
    });
}

// A message box card: a round symbol on the left, room for the text on the right.
plat::Bitmap MessageFrame(unsigned colour, int symbol) {
    // A fixed 760 x 340 whatever the options. The layers are: the whole card in the message
    // colour, the card colour inset 3 pixels to leave a border, then the left panel in the page
    // colour.
    const int w = 760, h = 340;
    Painter p(w, h);
    p.Fill(RoundRect(0, 0, w, h, 14), Hex(colour));
    p.Fill(RoundRect(3, 3, w - 3, h - 3, 11), Hex(kPalette.card));
    p.Fill(RoundRect(3, 3, 250, h - 3, 11), Hex(kPalette.page));
    // The panel's rounded rectangle would round its right corners too. This square strip from 240
    // to 250 fills them in, so the panel ends in a straight edge.
    p.Fill(RoundRect(240, 3, 250, h - 3, 0), Hex(kPalette.page));
    // cx = 126 centres the symbol in the panel, which runs from 3 to 250.
    const double cx = 126, cy = h / 2.0;
    p.Fill(Circle(cx, cy, 72), Hex(colour));
    const Colour white = Hex(0xFFFFFF);
    if (symbol == 0) {  // "?"
        std::vector<std::pair<double, double>> arc;
        for (int i = 0; i <= 24; ++i) {
            // Angles run from 180 to 405 degrees. With y pointing down, the hook starts at its
            // left, passes over the top and ends at 45 degrees, down and to the right; from there
            // the last point drops the stroke to cy + 12.
            const double a = M_PI * (1.0 + 1.25 * i / 24);
            arc.push_back({cx + 20 * std::cos(a), cy - 18 + 20 * std::sin(a)});
        }
        arc.push_back({cx, cy + 12});
        p.Fill(Stroke(arc, 13), white);
        p.Fill(Circle(cx, cy + 38, 8), white);
    } else if (symbol == 1) {  // "!"
        p.Fill(Stroke({{cx, cy - 40}, {cx, cy + 12}}, 15), white);
        p.Fill(Circle(cx, cy + 38, 9), white);
    } else {  // "i"
        p.Fill(Circle(cx, cy - 36, 9), white);
        p.Fill(Stroke({{cx, cy - 12}, {cx, cy + 42}}, 15), white);
    }
    return p.Result();
}

// A short name for the palette, used by the lambdas in BuildImages.
const Palette& K() {
    return kPalette;
}

// ---- the application's images ----------------------------------------------------------
// Glyphs are drawn on a 24-unit grid scaled into a square of the box; every line glyph uses
// the same weight of 2 units, so icons of one size class match.
using Points = std::vector<std::pair<double, double>>;

// Draws on a borrowed Painter in grid units: u_ = size / 24 pixels per unit, and (x_, y_) is the
// pixel position of grid point (0, 0). For example, grid x 12 of a 36-pixel glyph with x_ = 2
// lands at 2 + 12 * 1.5 = 20. Weights and radii scale by u_ too. The Pen keeps only a reference,
// so its Painter must outlive it.
class Pen {
public:
    Pen(Painter& p, double x, double y, double size, Colour c) : p_(p), x_(x), y_(y), u_(size / 24), c_(c) {}
    void SetColour(const Colour& c) { c_ = c; }
    void Line(Points pts, double weight = 2) { p_.Fill(Stroke(Map(std::move(pts)), weight * u_), c_); }
    void Closed(Points pts, double weight = 2) {
        // Appending the first point makes the stroke return to its start, so the closing corner
        // gets the same round join as the others.
        pts.push_back(pts.front());
        Line(std::move(pts), weight);
    }
    // Polygons are filled, not stroked, so a weight does not apply.
    void Solid(Points pts) { p_.Fill(Polygon(Map(std::move(pts))), c_); }
    void Box(double x0, double y0, double x1, double y1, double weight = 2) {
        Closed({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, weight);
    }
    void SolidBox(double x0, double y0, double x1, double y1, double r = 1) {
        p_.Fill(RoundRect(X(x0), Y(y0), X(x1), Y(y1), r * u_), c_);
    }
    void Disc(double cx, double cy, double r) { p_.Fill(Circle(X(cx), Y(cy), r * u_), c_); }
    void Ring(double cx, double cy, double r, double weight = 2) {
        // The ring is centred on r: radius 8.5 with weight 2 covers 7.5 to 9.5 units.
        p_.Fill(Minus(Circle(X(cx), Y(cy), (r + weight / 2) * u_), Circle(X(cx), Y(cy), (r - weight / 2) * u_)), c_);
    }
    // Degrees, clockwise from three o'clock.
    static Points Arc(double cx, double cy, double r, double from, double to) {
        // Returns 25 points in grid units, not yet mapped, so the caller passes them to Line. For
        // example, -90 to 90 runs from the top, through three o'clock, to the bottom.
        Points pts;
        for (int i = 0; i <= 24; ++i) {
            const double a = (from + (to - from) * i / 24) * M_PI / 180;
            pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        return pts;
    }

private:
    double X(double v) const { return x_ + v * u_; }
    double Y(double v) const { return y_ + v * u_; }
    // Takes the points by value and returns the mapped copy.
    Points Map(Points pts) const {
        for (auto& [x, y] : pts) x = X(x), y = Y(y);
        return pts;
    }
    Painter& p_;
    double x_, y_, u_;
    Colour c_;
};

using GlyphRecipe = std::function<void(Pen&)>;

// A glyph of `size` pixels centred in a w x h box (or at its left end), on a clear ground.
plat::Bitmap GlyphImage(int w, int h, int size, const GlyphRecipe& draw, unsigned colour, bool atLeft = false) {
    Painter p(w, h);
    // Only x honours atLeft; y is always centred. A 32-pixel glyph in an 84 x 32 box starts at (0,
    // 0), and a 36-pixel glyph in a 40 x 50 box starts at (2, 7).
    Pen pen(p, atLeft ? 0 : (w - size) / 2.0, (h - size) / 2.0, size, Hex(colour));
    draw(pen);
    return p.Result();
}

// The recipes below draw on the 24-unit grid through Pen. Play and pause also serve as the badge
// marks in BadgedGlyph.
void PlayGlyph(Pen& g) {
    g.Solid({{7, 4.5}, {19.5, 12}, {7, 19.5}});
}
void PauseGlyph(Pen& g) {
    g.SolidBox(6, 4.5, 10.5, 19.5);
    g.SolidBox(13.5, 4.5, 18, 19.5);
}
void SkipGlyph(Pen& g) {
    g.Solid({{4.5, 4.5}, {15, 12}, {4.5, 19.5}});
    g.SolidBox(16, 4.5, 19.5, 19.5);
}
void StopGlyph(Pen& g) {
    g.SolidBox(5.5, 5.5, 18.5, 18.5, 1.5);
}
void AbortGlyph(Pen& g) {
    g.Ring(12, 12, 8.5);
    g.Line({{8.5, 8.5}, {15.5, 15.5}});
    g.Line({{15.5, 8.5}, {8.5, 15.5}});
}
void TrashGlyph(Pen& g) {
    g.Line({{3.5, 6}, {20.5, 6}});
    g.Line({{9, 6}, {9, 3}, {15, 3}, {15, 6}});
    g.Line({{5.5, 6}, {6.8, 20.5}, {17.2, 20.5}, {18.5, 6}});
    g.Line({{10, 10}, {10, 16.5}});
    g.Line({{14, 10}, {14, 16.5}});
}
// Repeats TrashGlyph's lid and body and replaces its two slats with a cross.
void DeleteGlyph(Pen& g) {
    g.Line({{3.5, 6}, {20.5, 6}});
    g.Line({{9, 6}, {9, 3}, {15, 3}, {15, 6}});
    g.Line({{5.5, 6}, {6.8, 20.5}, {17.2, 20.5}, {18.5, 6}});
    g.Line({{9.5, 10}, {14.5, 16}});
    g.Line({{14.5, 10}, {9.5, 16}});
}
void ArchiveBox(Pen& g) {
    // The lid is a closed box. The body is open at the top, so it joins the lid's lower edge at y
    // = 8.5; the archive glyphs add their marks inside.
    g.Box(3, 4, 21, 8.5);
    g.Line({{5, 8.5}, {5, 20}, {19, 20}, {19, 8.5}});
}
void ArchiveGlyph(Pen& g) {
    ArchiveBox(g);
    g.Line({{9.5, 12.5}, {14.5, 12.5}});
}
void ArchiveOutGlyph(Pen& g) {  // restore: out of the box
    ArchiveBox(g);
    // The arrow points up, out of the box; ArchiveInGlyph below points down into it.
    g.Line({{12, 18}, {12, 11}});
    g.Line({{9, 14}, {12, 11}, {15, 14}});
}
void ArchiveInGlyph(Pen& g) {  // save: into the box
    ArchiveBox(g);
    g.Line({{12, 11}, {12, 17.5}});
    g.Line({{9, 14.5}, {12, 17.5}, {15, 14.5}});
}
void SelectAllGlyph(Pen& g) {
    g.Box(3.5, 3.5, 20.5, 20.5);
    g.Line({{7.5, 12}, {10.8, 15.5}, {16.5, 8.5}});
}
void SelectNoneGlyph(Pen& g) {
    g.Box(3.5, 3.5, 20.5, 20.5);
    g.Line({{8, 12}, {16, 12}});
}
void QueueGlyph(Pen& g) {
    g.Line({{3, 5}, {15, 5}});
    g.Line({{3, 10.5}, {15, 10.5}});
    g.Line({{3, 16}, {10, 16}});
    g.Solid({{14, 13}, {21.5, 17.5}, {14, 22}});
}
void PrinterGlyph(Pen& g) {
    g.Line({{7, 8}, {7, 3}, {17, 3}, {17, 8}});
    g.Closed({{3, 8}, {21, 8}, {21, 17}, {3, 17}});
    g.Line({{7, 14}, {7, 21}, {17, 21}, {17, 14}});
    g.Line({{7, 14}, {17, 14}});
}
void PrintedGlyph(Pen& g) {
    g.Line({{5, 4}, {5, 21}, {19, 21}, {19, 9}, {14, 4}, {5, 4}});
    g.Line({{8.5, 13.5}, {11, 16.5}, {15.5, 10.5}});
}
void InboxGlyph(Pen& g) {
    g.Line({{3, 13}, {8, 13}, {9.5, 16}, {14.5, 16}, {16, 13}, {21, 13}, {21, 20.5}, {3, 20.5}, {3, 13}});
    g.Line({{12, 3}, {12, 11}});
    g.Line({{8.5, 7.5}, {12, 11}, {15.5, 7.5}});
}
// kind 0 draws two rows with a thumbnail box and two text lines, kind 1 three rows with a small
// solid square, and any other value five plain lines.
void ListRowsGlyph(Pen& g, int kind) {
    if (kind == 0) {  // large rows with thumbnails
        for (double y : {3.0, 13.5}) {
            g.Box(3, y, 10, y + 7.5);
            g.Line({{13, y + 1.5}, {21, y + 1.5}});
            g.Line({{13, y + 5.5}, {18, y + 5.5}});
        }
    } else if (kind == 1) {  // medium rows
        for (double y : {4.0, 10.5, 17.0}) {
            g.SolidBox(3, y - 1.5, 7, y + 2.5);
            g.Line({{10, y + 0.5}, {21, y + 0.5}});
        }
    } else {  // compact lines
        for (double y : {4.0, 8.0, 12.0, 16.0, 20.0}) g.Line({{3, y}, {21, y}}, 1.6);
    }
}
void GearGlyph(Pen& g) {
    // Eight teeth at 45-degree steps, each a thick radial stroke from 6.5 to 9.5 units. The body
    // ring (radius 6.2, covering 5.2 to 7.2) overlaps their inner ends, so they join it.
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        g.Line({{12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)}, {12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)}},
               3.2);
    }
    g.Ring(12, 12, 6.2);
    g.Ring(12, 12, 2.3);
}
void GridGlyph(Pen& g) {
    g.Box(3, 3, 21, 21);
    g.Line({{9, 3}, {9, 21}});
    g.Line({{15, 3}, {15, 21}});
    g.Line({{3, 9}, {21, 9}});
    g.Line({{3, 15}, {21, 15}});
}
void NestGlyph(Pen& g) {  // images packed onto the media
    g.Box(3, 3, 10.5, 13);
    g.Box(13.5, 3, 21, 8.5);
    g.Box(13.5, 11.5, 21, 21);
    g.Box(3, 16, 10.5, 21);
}
void EraserGlyph(Pen& g) {
    g.Closed({{14, 3}, {21, 10}, {12, 19}, {5, 12}});
    g.Line({{8.5, 8.5}, {15.5, 15.5}});
    g.Line({{7, 21}, {21, 21}});
}
void UndoGlyph(Pen& g, bool redo) {
    auto m = [redo](Points pts) {
        if (redo)
            for (auto& p : pts) p.first = 24 - p.first;
        return pts;
    };
    Points path = {{4, 9}, {14, 9}};
    // The arc runs from (14, 9), where the straight top ends, around the right side to (14, 20),
    // then back left to (8, 20). redo mirrors every x as 24 - x.
    for (const auto& p : Pen::Arc(14, 14.5, 5.5, -90, 90)) path.push_back(p);
    path.push_back({8, 20});
    g.Line(m(path));
    // The arrowhead's tip at (4, 9) is the start of the path above, so head and path meet.
    g.Line(m({{8.5, 4.5}, {4, 9}, {8.5, 13.5}}));
}
void DiskGlyph(Pen& g) {
    g.Closed({{3, 5}, {21, 5}, {21, 19}, {3, 19}});
    g.Line({{3, 14}, {21, 14}});
    g.Disc(17.5, 16.5, 1.3);
    g.Disc(13.5, 16.5, 1.3);
}
void ChevronGlyph(Pen& g, bool up, bool twice) {
    auto chevron = [&](double y) {
        // Each chevron is 6 units tall around y. twice stacks two of them 7 units apart, at 8.5
        // and 15.5.
        g.Line(up ? Points{{6, y + 3}, {12, y - 3}, {18, y + 3}} : Points{{6, y - 3}, {12, y + 3}, {18, y - 3}}, 2.5);
    };
    if (!twice) return chevron(12);
    chevron(8.5);
    chevron(15.5);
}

// A coloured action tile revealed beside a list row, its glyph in white.
plat::Bitmap ActionTile(unsigned colour, const GlyphRecipe& glyph) {
    const int w = 80, h = 100;
    Painter p(w, h);
    // A fixed 80 x 100 tile, inset 2 pixels at the sides and 3 at top and bottom. The 40-pixel
    // glyph below starts at (20, 30), which centres it.
    p.Fill(RoundRect(2, 3, w - 2, h - 3, 6), Hex(colour));
    Pen pen(p, (w - 40) / 2.0, (h - 40) / 2.0, 40, Hex(0xFFFFFF));
    glyph(pen);
    return p.Result();
}

// A bottom-bar icon with a round state badge (print now / print paused).
plat::Bitmap BadgedGlyph(int size, const GlyphRecipe& glyph, unsigned badge, const GlyphRecipe& mark) {
    Painter p(size, size);
    Pen pen(p, 0, 0, size, Hex(kPalette.glyph));
    glyph(pen);
    pen.SetColour(Hex(kPalette.card));
    // A disc one unit larger, in the card colour, is drawn first, so a ring of card colour
    // separates the badge from the glyph under it.
    pen.Disc(17.5, 17.5, 7);
    pen.SetColour(Hex(badge));
    pen.Disc(17.5, 17.5, 6);
    // The mark's own 24-unit grid is squeezed into the 9 units from 13 to 22, so its centre 12
    // maps to 13 + 12 * 9 / 24 = 17.5, the badge's centre.
    Pen inner(p, size * 13 / 24.0, size * 13 / 24.0, size * 9 / 24.0, Hex(0xFFFFFF));
    mark(inner);
    return p.Result();
}

// The maker's mark: four drops of ink, one per process colour.
void MarkInto(Painter& p, double x, double y, double s) {
    const unsigned inks[] = {0x1C9FD6, 0xD6336C, 0xF5C400, 0x343A40};
    for (int i = 0; i < 4; ++i) {
        // Four drops 30 units apart, the first centred at x 20. Each is a kite from its tip to the
        // tangent points and the centre, under a circle of radius 11 whose centre lies 27 below
        // the tip.
        const double cx = x + (20 + 30 * i) * s, top = y + 6 * s, r = 11 * s, cy = top + 27 * s;
        // The sides meet the round body at their tangent points, so the outline has no step.
        const double cosA = r / (cy - top), sinA = std::sqrt(1 - cosA * cosA);
        p.Fill(Polygon({{cx, top}, {cx - r * sinA, cy - r * cosA}, {cx, cy}, {cx + r * sinA, cy - r * cosA}}),
               Hex(inks[i]));
        p.Fill(Circle(cx, cy, r), Hex(inks[i]));
    }
}

plat::Bitmap Logo() {
    // 130 x 50 fits the four drops at scale 1: they span x 9 to 121 and y 6 to 44.
    Painter p(130, 50);
    MarkInto(p, 0, 0, 1);
    return p.Result();
}

plat::Bitmap BootGround(const SkinArtOptions& o) {
    plat::Bitmap ground = Flat(o.panelWidth, o.panelHeight, Hex(kPalette.page));
    // The mark grows with the panel but never below 1: a 1280-pixel-wide panel gives s = 2, w =
    // 262 and h = 128.
    const double s = std::max(1.0, o.panelWidth / 640.0);
    const int w = int(130 * s + 2), h = int(64 * s);
    Painter p(w, h);
    // The mark is drawn one pixel in from the left; the 2 extra pixels of w leave that margin on
    // both sides.
    MarkInto(p, 1, 0, s);
    // A thin accent line under the mark says "starting" without text.
    p.Fill(RoundRect(w * 0.2, h - 4 * s, w * 0.8, h - 2.5 * s, 1 * s), Hex(kPalette.accent));
    plat::Canvas canvas(ground);
    const plat::Bitmap mark = p.Result();
    // Integer division centres the mark; an odd remainder leaves it one pixel left or up.
    canvas.Blend({(o.panelWidth - w) / 2, (o.panelHeight - h) / 2}, mark, mark.Bounds());
    return ground;
}

std::vector<SkinArtImage> BuildImages() {
    std::vector<SkinArtImage> images;
    // Each entry pairs a name with a drawing function; nothing is drawn here. The lambdas capture
    // by value ([=], [style], [t], [i]) because the returned vector outlives this function's
    // locals and loop variables.
    auto add = [&](std::string name, std::function<plat::Bitmap(const SkinArtOptions&)> draw) {
        images.push_back({std::move(name), std::move(draw)});
    };
    // Fills the whole panel size given by the options with one colour.
    auto panel = [](const SkinArtOptions& o, const Colour& c) { return Flat(o.panelWidth, o.panelHeight, c); };

    add("ZKF/BackGround", [=](const SkinArtOptions& o) { return panel(o, Hex(K().page)); });
    add("ZKF/Popup_ground", [=](const SkinArtOptions& o) { return panel(o, Hex(0x000000, 0.22)); });
    add("ZKF/Popup_frame", [](const SkinArtOptions& o) {
        const Colour face = Hex(K().card);
        return Card(kFrame, kFrame, Corner(6, o), 1.5, Hex(K().borderStrong), &face);
    });
    add("ZKF/Popup_separator", [](const SkinArtOptions&) {
        plat::Bitmap b(40, 3);
        // Only the middle row of the 3-pixel strip is set; the other rows are left as the Bitmap
        // constructor made them.
        for (int x = 0; x < 40; ++x) b.Set(x, 1, plat::Rgb(0xCE, 0xD4, 0xDA));
        return b;
    });
    add("ZKF/Scrollbar_container", [](const SkinArtOptions&) { return Flat(8, 8, Hex(K().track)); });
    add("ZKF/Scrollbar_handle_h", [](const SkinArtOptions& o) { return Grip(true, o); });
    add("ZKF/Scrollbar_handle", [](const SkinArtOptions& o) { return Grip(false, o); });
    add("ZKF/Scrollbar_up", [](const SkinArtOptions& o) { return Chevron(0, o); });
    add("ZKF/Scrollbar_down", [](const SkinArtOptions& o) { return Chevron(1, o); });
    add("ZKF/Scrollbar_left", [](const SkinArtOptions& o) { return Chevron(2, o); });
    add("ZKF/Scrollbar_right", [](const SkinArtOptions& o) { return Chevron(3, o); });

    add("ZKF/Error_ground", [=](const SkinArtOptions& o) { return panel(o, Hex(0x4A0E0E, 0.40)); });
    add("ZKF/Error_frame", [](const SkinArtOptions&) { return MessageFrame(K().fault, 1); });
    add("ZKF/Confirm_ground", [=](const SkinArtOptions& o) { return panel(o, Hex(0x1E2226, 0.35)); });
    add("ZKF/Confirm_frame", [](const SkinArtOptions&) { return MessageFrame(K().accent, 0); });
    add("ZKF/Info_ground", [=](const SkinArtOptions& o) { return panel(o, Hex(0x0B2A55, 0.35)); });
    add("ZKF/Info_frame", [](const SkinArtOptions&) { return MessageFrame(K().accent, 2); });

    const char* states[] = {"disabled", "enabled", "pressed", "hilight"};
    // Maps the name suffixes to ButtonFace states; for example "ZKF/Button2_pressed" is style 1,
    // state 3.
    const int stateIndex[] = {0, 1, 3, 4};
    for (int style = 0; style < 2; ++style)
        for (int i = 0; i < 4; ++i)
            add("ZKF/Button" + std::to_string(style + 1) + "_" + states[i],
                [style, s = stateIndex[i]](const SkinArtOptions& o) { return ButtonFace(style, s, o); });

    add("ZKF/Button_led", [](const SkinArtOptions& o) { return BarLed(o); });
    add("ZKF/Button_vled", [](const SkinArtOptions& o) { return DotLed(o); });
    add("ZKF/Button_lock", [](const SkinArtOptions& o) { return Lock(o); });
    add("ZKF/Button_menu", [](const SkinArtOptions& o) { return MenuMark(o); });
    add("ZKF/Button_clock", [](const SkinArtOptions& o) { return ClockMark(o); });

    for (int style = 0; style < 2; ++style) {
        const std::string n = std::to_string(style + 1);
        add("ZKF/InputField" + n + "_disabled",
            [style](const SkinArtOptions& o) { return InputField(style, false, o); });
        add("ZKF/InputField" + n + "_enabled", [style](const SkinArtOptions& o) { return InputField(style, true, o); });
        add("ZKF/Rect" + n + "_empty", [style](const SkinArtOptions& o) { return GroupRect(style, false, o); });
        add("ZKF/Rect" + n + "_filled", [style](const SkinArtOptions& o) { return GroupRect(style, true, o); });
    }
    for (int style = 0; style < 3; ++style) {
        const std::string n = std::to_string(style + 1);
        add("ZKF/Bevel" + n + "_empty", [style](const SkinArtOptions& o) { return Bevel(style, false, o); });
        add("ZKF/Bevel" + n + "_filled", [style](const SkinArtOptions& o) { return Bevel(style, true, o); });
    }
    add("ZKF/Led_Round", [](const SkinArtOptions& o) { return RoundLed(o); });
    // The same lamp is registered under two names.
    add("Led_Round", [](const SkinArtOptions& o) { return RoundLed(o); });
    add("ZKF/Keyboard_ground", [](const SkinArtOptions&) { return Flat(16, 16, Hex(K().track)); });
    add("ZKF/Keyboard_bks", [](const SkinArtOptions& o) { return BackspaceKey(o); });
    add("ZKF/Keyboard_enter", [](const SkinArtOptions& o) { return EnterKey(o); });
    add("ZKF/Floating_ground", [](const SkinArtOptions& o) {
        const Colour face = Hex(K().card);
        return Card(kFrame, kFrame, Corner(8, o), 1, Hex(K().border), &face);
    });
    add("ZKF/Icon_CloseWnd", [](const SkinArtOptions& o) { return CloseIcon(o); });
    add("ZKF/Icon_OK", [](const SkinArtOptions& o) { return OkIcon(o); });
    add("ZKF/Icon_Cancel", [](const SkinArtOptions& o) { return CancelIcon(o); });
    // ---- the application's images ----
    add("BootGround", [](const SkinArtOptions& o) { return BootGround(o); });
    add("BackGround", [=](const SkinArtOptions& o) { return panel(o, Hex(K().page)); });
    add("logo", [](const SkinArtOptions&) { return Logo(); });
    struct Tile {
        const char* name;
        unsigned colour;
        GlyphRecipe glyph;
    };
    const Tile tiles[] = {
        {"Menu_delete", 0xE03131, DeleteGlyph},   {"Menu_trashcan", 0x495057, TrashGlyph},
        {"Menu_archive", 0x3D8BFD, ArchiveGlyph}, {"Menu_archive_out", 0x3D8BFD, ArchiveOutGlyph},
        {"Menu_abort", 0xE03131, AbortGlyph},     {"Menu_stop", 0xE03131, StopGlyph},
        {"Menu_play", 0x2FB344, PlayGlyph},       {"Menu_pause", 0xF59F00, PauseGlyph},
        {"Menu_skip", 0x6C757D, SkipGlyph},
    };
    // Each lambda copies its Tile, including its GlyphRecipe, so it does not depend on the array.
    for (const Tile& t : tiles) add(t.name, [t](const SkinArtOptions&) { return ActionTile(t.colour, t.glyph); });
    // The state icon of a waiting job, coloured by what the machine will do with it.
    add("Icon_play", [](const SkinArtOptions&) { return GlyphImage(20, 20, 20, PlayGlyph, K().ok); });
    add("Icon_pause", [](const SkinArtOptions&) { return GlyphImage(20, 20, 20, PauseGlyph, K().attention); });
    add("Icon_skip", [](const SkinArtOptions&) { return GlyphImage(20, 20, 20, SkipGlyph, K().glyphSoft); });
    // Reorder marks, stretched over a row by the list.
    add("OverObject", [](const SkinArtOptions&) { return Flat(8, 8, Hex(K().accent)); });
    add("OverObjectCurrent", [](const SkinArtOptions&) { return Flat(8, 8, Hex(K().borderStrong)); });
    add("Scrollbar_handle2", [](const SkinArtOptions&) {
        // The compact-lines glyph at 24 pixels in a 32 x 40 box starts at (4, 8).
        return GlyphImage(
            32, 40, 24, [](Pen& g) { ListRowsGlyph(g, 2); }, K().glyphSoft);
    });
    add("ScrollBar_Background", [](const SkinArtOptions&) { return Flat(16, 16, Hex(K().track)); });
    add("ScrollBar_Color", [](const SkinArtOptions&) {
        Painter p(16, 16);
        p.Fill(RoundRect(3, 0, 13, 16, 0), Hex(K().borderStrong));
        return p.Result();
    });
    add("separatore", [](const SkinArtOptions&) {
        Painter p(460, 3);
        p.Fill(RoundRect(0, 1, 460, 2, 0),
               [](double x, double) { return Hex(0xCED4DA, std::min(1.0, std::min(x, 460 - x) / 24)); });
        return p.Result();
    });
    // The active job's box (5.9 cells x 210) with a record and without one.
    add("Sfondo_Active", [](const SkinArtOptions&) {
        const Colour face = Hex(K().card);
        // Fixed sizes and radius: these do not follow o.scale.
        return Card(466, 210, 6, 1.5, Hex(K().border), &face);
    });
    add("Sfondo_Active_Empty", [](const SkinArtOptions&) {
        const Colour face = Hex(K().disabledFace);
        return Card(466, 210, 6, 1.5, Hex(K().disabledBorder), &face);
    });
    // The layout view's rulers: the strips are white, the backgrounds only add the edge line.
    add("Ruler_Background", [](const SkinArtOptions&) { return Flat(8, 8, Hex(K().card)); });
    add("Ruler_h_bkg", [](const SkinArtOptions&) {
        Painter p(902, 40);
        // A one-pixel rectangle from y 39 to 40 paints only the bottom row; the vertical ruler
        // below paints only column 39.
        p.Fill(RoundRect(0, 39, 902, 40, 0), Hex(K().border));
        return p.Result();
    });
    add("Ruler_v_bkg", [](const SkinArtOptions&) {
        Painter p(40, 897);
        p.Fill(RoundRect(39, 0, 40, 897, 0), Hex(K().border));
        return p.Result();
    });
    add("Icon_RulerUp", [](const SkinArtOptions&) {
        return GlyphImage(
            40, 50, 36, [](Pen& g) { ChevronGlyph(g, true, false); }, K().glyph);
    });
    add("Icon_RulerDown", [](const SkinArtOptions&) {
        return GlyphImage(
            40, 50, 36, [](Pen& g) { ChevronGlyph(g, false, false); }, K().glyph);
    });
    add("Icon_RulerNextUp", [](const SkinArtOptions&) {
        return GlyphImage(
            40, 50, 36, [](Pen& g) { ChevronGlyph(g, true, true); }, K().glyph);
    });
    add("Icon_RulerNextDown", [](const SkinArtOptions&) {
        return GlyphImage(
            40, 50, 36, [](Pen& g) { ChevronGlyph(g, false, true); }, K().glyph);
    });
    // Shown where an image was dragged off the layout: let go to remove it.
    add("Icon_RemoveImage", [](const SkinArtOptions&) {
        Painter p(128, 128);
        p.Fill(Circle(64, 64, 62), Hex(K().fault));
        // A 64-pixel glyph at (32, 32) centres the bin inside the 128-pixel disc.
        Pen pen(p, 32, 32, 64, Hex(0xFFFFFF));
        TrashGlyph(pen);
        return p.Result();
    });
    // A thumbnail whose source image is no longer in memory.
    add("ObjMemoryLeak", [](const SkinArtOptions&) {
        Painter p(100, 100);
        p.Fill(RoundRect(0, 0, 100, 100, 6), Hex(0xFFF3BF));
        Pen pen(p, 20, 20, 60, Hex(K().attention));
        // A picture frame with a line across it, struck through by a diagonal that reaches past
        // the frame at both ends.
        pen.Box(3, 4, 21, 20);
        pen.Line({{3, 17}, {9, 11}, {13, 15}, {16, 12}, {21, 17}});
        pen.Line({{2, 22}, {22, 2}});
        return p.Result();
    });
    // Laid over a long layout's thumbnail: it continues past the picture.
    add("IconLayoutShading2", [](const SkinArtOptions&) {
        Painter p(100, 20);
        Points edge = {{0, 20}};
        // A zigzag from (0, 8) to (100, 8), alternating between y 8 and 4 every 5 pixels; together
        // with the corners at y 20 it closes a polygon over the lower part.
        for (int i = 0; i <= 20; ++i) edge.push_back({i * 5.0, i % 2 ? 4.0 : 8.0});
        edge.push_back({100, 20});
        p.Fill(Polygon(edge), Hex(K().card, 0.85));
        // Three dots at x 41, 50 and 59.
        for (int i = -1; i <= 1; ++i) p.Fill(Circle(50 + 9 * i, 14, 2), Hex(K().glyphSoft));
        return p.Result();
    });

    // The main page's buttons: their own faces, filters with the glyph left of the count.
    const char* faceStates[] = {"disabled", "enabled", "pressed", "hilight"};
    const int faceIndex[] = {0, 1, 3, 4};
    // This second set of button faces uses style 0 only, with the same state mapping as the ZKF
    // buttons.
    for (int i = 0; i < 4; ++i)
        add(std::string("Button_Background_") + faceStates[i],
            [s = faceIndex[i]](const SkinArtOptions& o) { return ButtonFace(0, s, o); });
    struct Icon {
        const char* name;
        int w, h, size;
        GlyphRecipe glyph;
        bool atLeft;
    };
    const Icon icons[] = {
        {"OutQ_Q_Icon", 84, 32, 32, QueueGlyph, true},
        {"OutQ_P_Icon", 84, 32, 32, PrintedGlyph, true},
        {"OutQ_A_Icon", 84, 32, 32, ArchiveGlyph, true},
        {"OutQ_T_Icon", 84, 32, 32, TrashGlyph, true},
        {"SourceQ_R_icon", 116, 32, 32, InboxGlyph, true},
        {"SourceQ_A_icon", 116, 32, 32, ArchiveGlyph, true},
        {"SourceQ_T_icon", 116, 32, 32, TrashGlyph, true},
        {"ListTypeIcon1", 32, 32, 32, [](Pen& g) { ListRowsGlyph(g, 0); }, false},
        {"ListTypeIcon2", 32, 32, 32, [](Pen& g) { ListRowsGlyph(g, 1); }, false},
        {"ListTypeIcon3", 32, 32, 32, [](Pen& g) { ListRowsGlyph(g, 2); }, false},
        {"Toolbar_select_all", 36, 36, 36, SelectAllGlyph, false},
        {"Toolbar_unselect_all", 36, 36, 36, SelectNoneGlyph, false},
        {"Toolbar_trashcan", 36, 36, 36, TrashGlyph, false},
        {"Toolbar_delete", 36, 36, 36, DeleteGlyph, false},
        {"Toolbar_archive", 36, 36, 36, ArchiveGlyph, false},
        {"Toolbar_archive_out", 36, 36, 36, ArchiveOutGlyph, false},
        {"Toolbar_play", 36, 36, 36, PlayGlyph, false},
        {"Toolbar_pause", 36, 36, 36, PauseGlyph, false},
        {"Toolbar_skip", 36, 36, 36, SkipGlyph, false},
        {"Icon_Archive", 44, 44, 44, ArchiveInGlyph, false},
        {"Icon_Settings2", 44, 44, 44, GearGlyph, false},
        {"Icon_Grid", 44, 44, 44, GridGlyph, false},
        {"Icon_Puzzle", 44, 44, 44, NestGlyph, false},
        {"Icon_Wipe", 44, 44, 44, EraserGlyph, false},
        {"Icon_Undo", 44, 44, 44, [](Pen& g) { UndoGlyph(g, false); }, false},
        {"Icon_Redo", 44, 44, 44, [](Pen& g) { UndoGlyph(g, true); }, false},
        {"Icon_Hdd", 44, 44, 44, DiskGlyph, false},
    };
    // Every icon uses the glyph colour. atLeft decides whether the glyph sits at the box's left
    // end or in its centre.
    for (const Icon& i : icons)
        add(i.name, [i](const SkinArtOptions&) { return GlyphImage(i.w, i.h, i.size, i.glyph, K().glyph, i.atLeft); });
    // Print now and print paused: the same printer, told apart by the badge's colour and mark.
    add("Icon_Print_play", [](const SkinArtOptions&) { return BadgedGlyph(44, PrinterGlyph, K().ok, PlayGlyph); });
    add("Icon_Print_pause",
        [](const SkinArtOptions&) { return BadgedGlyph(44, PrinterGlyph, K().attention, PauseGlyph); });
    add("Icon_HddFailure", [](const SkinArtOptions&) {
        // A custom badge mark: a bar and a dot on the badge's own 24-unit grid, with a weight of 4
        // so the bar stays visible at 9/24 scale.
        return BadgedGlyph(44, DiskGlyph, K().fault, [](Pen& g) {
            g.Line({{12, 4}, {12, 14}}, 4);
            g.Disc(12, 20, 2.2);
        });
    });
    return images;
}

}  // namespace

const std::vector<SkinArtImage>& SkinArtImages() {
    // A function-local static, so the list is built once, on the first call, and every caller
    // shares it.
    static const std::vector<SkinArtImage> images = BuildImages();
    return images;
}

// One line per font: name, family and size, separated by commas.
std::string SkinFontsText() {
    // Carlito stands in for the panel's main face, Liberation Sans Narrow for its narrow one.
    return "DEFAULT,Carlito,24\n"
           "TINY,Liberation Sans Narrow,16\n"
           "SMALL,Carlito,20\n"
           "MEDIUM,Carlito,26\n"
           "BIG,Carlito,32\n"
           "HUGE,Carlito,48\n"
           "BOOT,Carlito,64\n";
}

}  // namespace skingen
