#pragma once

#include <QImage>

namespace artgen {

enum class GlyphKind { Close, Fullscreen };
enum class GlyphFrame { Round, Square };

// A small control button: metal frame, dark face, bevelled glyph; `hover` lights it up.
// `size` is the image's edge in pixels (shown at a third of that on high-density screens).
QImage render_glyph_button(GlyphKind kind, GlyphFrame frame, bool hover, int size);

} // namespace artgen
