/*
 * Builds small vector shapes as QPainterPaths for callers to stroke or fill: a closed rhombus, and
 * open rune polylines scaled from a fixed table of eight shapes. Both functions depend only on
 * their arguments.
 */
#include "ornaments.h"

#include <array>
#include <vector>

namespace artgen {

QPainterPath diamond(QPointF c, double hw, double hh)
{
    QPainterPath path;
    // Points run top, right, bottom, left, so the rhombus spans 2*hw by 2*hh around c.
    path.moveTo(c.x(), c.y() - hh);
    path.lineTo(c.x() + hw, c.y());
    path.lineTo(c.x(), c.y() + hh);
    path.lineTo(c.x() - hw, c.y());
    path.closeSubpath();
    return path;
}

namespace {

using Stroke = std::vector<QPointF>;

// Runes on a unit cell: x in [-0.5, 0.5], y in [-1, 1].
const std::array<std::vector<Stroke>, 8> RUNES = {{
    {{{0, -1}, {0, 1}}, {{-0.45, -0.55}, {0, -0.1}, {0.45, -0.55}}, {{-0.3, 0.5}, {0, 0.8}, {0.3, 0.5}}},
    {{{0, -1}, {0, 1}}, {{-0.45, -0.35}, {0, 0.1}, {0.45, -0.35}}, {{-0.45, 0.6}, {0, 0.15}, {0.45, 0.6}}},
    {{{-0.4, -1}, {-0.4, 1}}, {{-0.4, -0.7}, {0.4, -0.2}, {-0.4, 0.3}}, {{0.4, 0.45}, {0.4, 1}}},
    {{{0, -1}, {0.45, -0.4}, {0, 0.2}, {-0.45, -0.4}, {0, -1}}, {{0, 0.2}, {0, 1}}, {{-0.4, 0.65}, {0.4, 0.65}}},
    {{{-0.45, -1}, {0.45, 1}}, {{0.45, -1}, {-0.45, 1}}, {{-0.45, 0}, {0.45, 0}}},
    {{{0, -1}, {0, 1}}, {{0, -0.6}, {0.45, -0.95}}, {{0, 0.0}, {-0.45, -0.35}}, {{0, 0.55}, {0.45, 0.2}}},
    {{{-0.45, 1}, {-0.45, -1}, {0.45, -0.3}, {-0.45, 0.3}}, {{0.45, 0.3}, {0.45, 1}}},
    {{{0, -1}, {0, 1}}, {{-0.45, -1}, {0.45, -0.5}}, {{-0.45, 0.5}, {0.45, 1}}, {{-0.25, 0}, {0.25, 0}}},
}};

} // namespace

QPainterPath rune_mark(QPointF c, double h, int variant)
{
    // The variant wraps modulo the eight runes; a negative value becomes a huge size_t first, so
    // -1 selects rune 7.
    const auto& rune = RUNES[static_cast<std::size_t>(variant) % RUNES.size()];
    // The table's y runs from -1 to 1, so scaling by h/2 makes the rune h tall and h/2 wide.
    const double s = h / 2;
    QPainterPath path;
    for (const Stroke& stroke : rune) {
        // Each stroke opens a new subpath, so strokes are never joined to each other and stay open
        // unless a stroke returns to its first point.
        path.moveTo(c + stroke.front() * s);
        for (std::size_t i = 1; i < stroke.size(); ++i)
            path.lineTo(c + stroke[i] * s);
    }
    return path;
}

} // namespace artgen
