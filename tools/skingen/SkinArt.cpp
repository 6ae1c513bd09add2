#include "tools/skingen/SkinArt.h"

#include <algorithm>
#include <cmath>

#include "tools/skingen/Painter.h"

namespace skingen {

namespace {

// One light theme: the toolkit draws black text on faces and blue text on active ones.
struct Palette {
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
const Palette kPalette;

// Nine-sliced frames keep their border inside the fixed 10-pixel corner at every scale.
constexpr int kFrame = 40;
double Corner(double v, const SkinArtOptions& o) {
    return std::min(v * o.scale, 9.0);
}
int Scaled(int v, const SkinArtOptions& o) {
    return std::max(1, int(std::lround(v * o.scale)));
}

plat::Bitmap Flat(int w, int h, const Colour& c) {
    auto byte = [](double v) { return uint8_t(std::lround(v * 255)); };
    return plat::Bitmap(w, h, plat::Argb(byte(c.a), byte(c.r), byte(c.g), byte(c.b)));
}

// A rounded card: border colour outside, face inside; a null face leaves the inside clear.
plat::Bitmap Card(int w, int h, double radius, double border, const Colour& edge, const Colour* face) {
    Painter p(w, h);
    Inside outer = RoundRect(0, 0, w, h, radius);
    Inside inner = RoundRect(border, border, w - border, h - border, std::max(0.0, radius - border));
    p.Fill(Minus(outer, inner), edge);
    if (face) p.Fill(inner, *face);
    return p.Result();
}

plat::Bitmap ButtonFace(int style, int state, const SkinArtOptions& o) {
    const Palette& k = kPalette;
    const double r = Corner(6, o), b = std::min(2 * o.scale, 4.0);
    Colour edge = Hex(style == 0 ? k.border : k.borderStrong), face = Hex(style == 0 ? k.face : k.faceAlt);
    if (state == 0) edge = Hex(k.disabledBorder), face = Hex(k.disabledFace);
    if (state == 4) edge = Hex(k.accent), face = Hex(k.accentLight);
    Painter p(kFrame, kFrame);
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

plat::Bitmap InputField(int style, bool enabled, const SkinArtOptions& o) {
    const Palette& k = kPalette;
    const Colour face = Hex(enabled ? k.card : k.disabledFace);
    const Colour edge = Hex(!enabled ? k.disabledBorder : style == 0 ? k.borderStrong : k.accent);
    return Card(kFrame, kFrame, Corner(4, o), style == 0 ? 1.5 : 2, edge, &face);
}

plat::Bitmap GroupRect(int style, bool filled, const SkinArtOptions& o) {
    const Palette& k = kPalette;
    const Colour face = Hex(style == 0 ? k.card : k.disabledFace);
    return Card(kFrame, kFrame, Corner(6, o), style == 0 ? 1.5 : 2, Hex(style == 0 ? k.border : k.borderStrong),
                filled ? &face : nullptr);
}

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

plat::Bitmap Glyph(int w, int h, const std::function<void(Painter&)>& draw) {
    Painter p(w, h);
    draw(p);
    return p.Result();
}

plat::Bitmap Chevron(int direction, const SkinArtOptions& o) {
    const int s = Scaled(24, o);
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
            const double c = (12 + 5 * i) * u;
            auto line =
                horizontalBar ? Stroke({{c, 6 * u}, {c, 18 * u}}, 2 * u) : Stroke({{6 * u, c}, {18 * u, c}}, 2 * u);
            p.Fill(line, Hex(kPalette.glyphSoft));
        }
    });
}

// A lamp of one saturated hue: darker rim, lit body, white glint.
plat::Bitmap RoundLed(const SkinArtOptions& o) {
    const int s = Scaled(34, o);
    const double c = s / 2.0;
    return Glyph(s, s, [&](Painter& p) {
        p.Fill(Circle(c, c, c - 0.5), Hex(0x14A838));
        p.Fill(Circle(c, c, c * 0.84), [&](double x, double y) {
            const double d = std::hypot(x - c * 0.8, y - c * 0.75) / (c * 1.5);
            return Mix(Hex(kPalette.led), Hex(0x1CD048), d);
        });
        p.Fill(Circle(c * 0.72, c * 0.66, c * 0.22), Hex(0xFFFFFF, 0.75));
    });
}

plat::Bitmap BarLed(const SkinArtOptions& o) {
    const int w = Scaled(24, o), h = Scaled(6, o);
    return Glyph(w, h, [&](Painter& p) {
        p.Fill(RoundRect(0, 0, w, h, h / 2.0), Hex(0x14A838));
        p.Fill(RoundRect(1, 1, w - 1, h - 1, h / 2.0 - 1), Hex(kPalette.led));
        p.Fill(RoundRect(2, 1, w - 2, h / 2.0, 1), Hex(0x7FE39A));
    });
}

plat::Bitmap DotLed(const SkinArtOptions& o) {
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
        for (int i = 0; i <= 16; ++i) {
            const double a = M_PI * i / 16;
            arc.push_back({(8 - 4.5 * std::cos(a)) * u, (8 - 4.5 * std::sin(a)) * u});
        }
        arc.insert(arc.begin(), {3.5 * u, 10 * u});
        arc.push_back({12.5 * u, 10 * u});
        p.Fill(Stroke(arc, 2.2 * u), Hex(kPalette.glyph));
        p.Fill(RoundRect(1 * u, 9 * u, 15 * u, 19.5 * u, 2 * u), Hex(kPalette.glyph));
        p.Fill(Circle(8 * u, 13.5 * u, 1.6 * u), Hex(0xFFFFFF));
    });
}

plat::Bitmap MenuMark(const SkinArtOptions& o) {
    const int s = Scaled(16, o);
    const double u = s / 16.0;
    return Glyph(s, s, [&](Painter& p) {
        p.Fill(Polygon({{3 * u, 5 * u}, {13 * u, 5 * u}, {8 * u, 11.5 * u}}), Hex(kPalette.glyph));
    });
}

plat::Bitmap ClockMark(const SkinArtOptions& o) {
    const int s = Scaled(18, o);
    const double u = s / 18.0, c = s / 2.0;
    return Glyph(s, s, [&](Painter& p) {
        p.Fill(Minus(Circle(c, c, 8.5 * u), Circle(c, c, 6.5 * u)), Hex(kPalette.glyph));
        p.Fill(Stroke({{c, 4.5 * u}, {c, c}, {c + 3.5 * u, c + 2 * u}}, 1.8 * u), Hex(kPalette.glyph));
    });
}

plat::Bitmap CloseIcon(const SkinArtOptions& o) {
    const int s = Scaled(64, o);
    const double u = s / 64.0;
    return Glyph(s, s, [&](Painter& p) {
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
        p.Fill(Stroke({{40 * u, 5 * u}, {40 * u, 20 * u}, {10 * u, 20 * u}}, 3.5 * u), Hex(kPalette.glyph));
        p.Fill(Polygon({{4 * u, 20 * u}, {15 * u, 11 * u}, {15 * u, 29 * u}}), Hex(kPalette.glyph));
    });
}

// A message box card: a round symbol on the left, room for the text on the right.
plat::Bitmap MessageFrame(unsigned colour, int symbol) {
    const int w = 760, h = 340;
    Painter p(w, h);
    p.Fill(RoundRect(0, 0, w, h, 14), Hex(colour));
    p.Fill(RoundRect(3, 3, w - 3, h - 3, 11), Hex(kPalette.card));
    p.Fill(RoundRect(3, 3, 250, h - 3, 11), Hex(kPalette.page));
    p.Fill(RoundRect(240, 3, 250, h - 3, 0), Hex(kPalette.page));
    const double cx = 126, cy = h / 2.0;
    p.Fill(Circle(cx, cy, 72), Hex(colour));
    const Colour white = Hex(0xFFFFFF);
    if (symbol == 0) {  // "?"
        std::vector<std::pair<double, double>> arc;
        for (int i = 0; i <= 24; ++i) {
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

const Palette& K() {
    return kPalette;
}

std::vector<SkinArtImage> BuildImages() {
    std::vector<SkinArtImage> images;
    auto add = [&](std::string name, std::function<plat::Bitmap(const SkinArtOptions&)> draw) {
        images.push_back({std::move(name), std::move(draw)});
    };
    auto panel = [](const SkinArtOptions& o, const Colour& c) { return Flat(o.panelWidth, o.panelHeight, c); };

    add("ZKF/BackGround", [=](const SkinArtOptions& o) { return panel(o, Hex(K().page)); });
    add("ZKF/Popup_ground", [=](const SkinArtOptions& o) { return panel(o, Hex(0x000000, 0.22)); });
    add("ZKF/Popup_frame", [](const SkinArtOptions& o) {
        const Colour face = Hex(K().card);
        return Card(kFrame, kFrame, Corner(6, o), 1.5, Hex(K().borderStrong), &face);
    });
    add("ZKF/Popup_separator", [](const SkinArtOptions&) {
        plat::Bitmap b(40, 3);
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
    return images;
}

}  // namespace

const std::vector<SkinArtImage>& SkinArtImages() {
    static const std::vector<SkinArtImage> images = BuildImages();
    return images;
}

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
