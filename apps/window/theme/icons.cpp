/*
 * Turns an icon kind into a list of shapes in pixel coordinates, then paints that list in order.
 * The geometry is written in grid units inside icon_shapes and passes through Grid, which scales
 * it and moves it to the icon's corner. draw_icon knows nothing of single icons and chooses a draw
 * call by shape type, so a new icon built from existing types needs no change there.
 */
#include "apps/window/theme/icons.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantorel::theme {
namespace {

using T = IconShape::Type;

// u is the pixels per grid unit: at size 48 it is 2, so g(12, 15) lies 24 px right of min and 30
// px below it.
struct Grid {
    ImVec2 min;
    float u;
    ImVec2 operator()(float gx, float gy) const { return {min.x + gx * u, min.y + gy * u}; }
};

void mic(const Grid& g, float s, std::vector<IconShape>& out) {
    // Three units is half the body's width, which makes its ends round.
    const float r = std::min(std::round(3.0f * g.u), 255.0f);
    out.push_back({T::rounded_rect, {g(9, 3), g(15, 14)}, s, r, false});
    std::vector<ImVec2> holder;
    // Thirteen points 15 degrees apart form a half circle that opens upwards, from (5.5, 11)
    // through (12, 17.5) to (18.5, 11). The stem below starts at that lowest point.
    for (int k = 0; k <= 12; ++k) {
        const double a = 15.0 * k * std::numbers::pi / 180.0;
        holder.push_back(g(static_cast<float>(12.0 - 6.5 * std::cos(a)), static_cast<float>(11.0 + 6.5 * std::sin(a))));
    }
    out.push_back({T::polyline, std::move(holder), s, 0, false});
    out.push_back({T::line, {g(12, 17.5f), g(12, 21)}, s, 0, false});
}

}  // namespace

std::vector<IconShape> icon_shapes(ImVec2 min, float size, IconKind kind) {
    const Grid g{min, size / 24.0f};
    // The 1.2 px floor takes over below size 16, where 1.8 units would be thinner.
    const float s = std::max(1.8f * g.u, 1.2f);
    std::vector<IconShape> out;
    switch (kind) {
    case IconKind::Gear: {
        // Eight teeth, 45 degrees apart, run outwards from the radius of the outer ring drawn
        // after them.
        for (int i = 0; i < 8; ++i) {
            const double a = 45.0 * i * std::numbers::pi / 180.0;
            const auto at = [&](double r) {
                return g(static_cast<float>(12.0 + r * std::cos(a)), static_cast<float>(12.0 + r * std::sin(a)));
            };
            out.push_back({T::line, {at(7), at(10)}, 3.0f * g.u, 0, false});
        }
        out.push_back({T::circle, {g(12, 12)}, s, 7.0f * g.u, false});
        out.push_back({T::circle, {g(12, 12)}, s, 3.0f * g.u, false});
        break;
    }
    case IconKind::ChevronDown:
        out.push_back({T::polyline, {g(6, 9), g(12, 15), g(18, 9)}, s, 0, false});
        break;
    case IconKind::ChevronRight:  // the chevron turned a quarter: a closed section
        out.push_back({T::polyline, {g(9, 6), g(15, 12), g(9, 18)}, s, 0, false});
        break;
    case IconKind::Mirror:
        out.push_back({T::closed, {g(9, 6), g(9, 18), g(3, 12)}, s, 0, false});
        out.push_back({T::closed, {g(15, 6), g(21, 12), g(15, 18)}, s, 0, true});
        out.push_back({T::line, {g(12, 3), g(12, 6.5f)}, s, 0, false});
        out.push_back({T::line, {g(12, 9), g(12, 12.5f)}, s, 0, false});
        out.push_back({T::line, {g(12, 15), g(12, 18.5f)}, s, 0, false});
        break;
    case IconKind::Light:
        // This outline is concave, so it cannot use the fill flag: draw_icon fills with a routine
        // for convex shapes.
        out.push_back({T::closed, {g(13, 2), g(3, 14), g(12, 14), g(11, 22), g(21, 10), g(12, 10)}, s, 0, false});
        break;
    case IconKind::Camera:
        out.push_back({T::closed,
                       {g(3, 8), g(7.5f, 8), g(9, 5), g(15, 5), g(16.5f, 8), g(21, 8), g(21, 19), g(3, 19)},
                       s, 0, false});
        out.push_back({T::circle, {g(12, 13)}, s, 3.5f * g.u, false});
        break;
    case IconKind::Play:
        // draw_icon looks at the fill flag even for this type, so it must be set; the zero stroke
        // leaves out the outline.
        out.push_back({T::filled, {g(7, 5), g(19, 12), g(7, 19)}, 0, 0, true});
        break;
    case IconKind::Mic:
        mic(g, s, out);
        break;
    case IconKind::MicOff:
        mic(g, s, out);
        out.push_back({T::line, {g(4, 3), g(20, 21)}, s, 0, false});
        break;
    case IconKind::Plus:
        out.push_back({T::line, {g(6, 12), g(18, 12)}, s, 0, false});
        out.push_back({T::line, {g(12, 6), g(12, 18)}, s, 0, false});
        break;
    }
    return out;
}

void draw_icon(ImDrawList* draw, ImVec2 min, float size, IconKind kind, ImU32 colour) {
    // Written as a negation so that a NaN size is rejected too.
    if (draw == nullptr || !(size > 0.0f)) return;
    for (const IconShape& sh : icon_shapes(min, size, kind)) {
        const ImVec2* p = sh.points.data();
        const int n = static_cast<int>(sh.points.size());
        switch (sh.type) {
        case T::line: draw->AddLine(p[0], p[1], colour, sh.stroke); break;
        case T::polyline: draw->AddPolyline(p, n, colour, ImDrawFlags_None, sh.stroke); break;
        case T::closed:
        case T::filled:
            if (sh.fill) draw->AddConvexPolyFilled(p, n, colour);
            if (sh.stroke > 0.0f) draw->AddPolyline(p, n, colour, ImDrawFlags_Closed, sh.stroke);
            break;
        // Zero segments lets the toolkit choose the count from the radius.
        case T::circle: draw->AddCircle(p[0], sh.radius, colour, 0, sh.stroke); break;
        case T::rounded_rect: draw->AddRect(p[0], p[1], colour, sh.radius, ImDrawFlags_None, sh.stroke); break;
        }
    }
}

}  // namespace vantorel::theme
