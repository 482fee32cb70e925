#pragma once

#include <QImage>

namespace artgen {

// The launcher's emblem: a fel flame with a hollow heart on a framed plate, `size` pixels square.
// Small sizes drop the fine inner lines so the flame still reads at 16 x 16.
QImage render_icon(int size);

} // namespace artgen
