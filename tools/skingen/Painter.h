#pragma once
// Anti-aliased shapes for the skin generator: each image is drawn at four times its size, every
// shape tested at sample centres, then reduced by averaging in premultiplied space (no ringing).
// Coordinates are in output pixels.
#include <functional>
#include <vector>

#include "platform/gfx/Bitmap.h"

namespace skingen {

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;  // straight, 0..1
};
Colour Hex(unsigned rgb, double alpha = 1);
Colour Mix(const Colour& a, const Colour& b, double t);

using Inside = std::function<bool(double x, double y)>;
using Shader = std::function<Colour(double x, double y)>;

// Shapes.
Inside RoundRect(double x0, double y0, double x1, double y1, double radius);
Inside Circle(double cx, double cy, double radius);
Inside Stroke(std::vector<std::pair<double, double>> points, double width);  // a polyline, round ends
Inside Polygon(std::vector<std::pair<double, double>> points);
Inside Minus(Inside a, Inside b);

class Painter {
public:
    Painter(int width, int height);
    void Fill(const Inside& shape, const Colour& colour);
    void Fill(const Inside& shape, const Shader& shader);
    plat::Bitmap Result() const;

private:
    static constexpr int kSuper = 4;
    int width_, height_;
    plat::Bitmap big_;
};

}  // namespace skingen
