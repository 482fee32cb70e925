#pragma once

#include <QFont>

namespace artgen {

// The serif used for engraved labels, at `pixel_size` px.
QFont label_font(int pixel_size);

// The family actually in use, for the run's summary line.
QString label_font_family();

} // namespace artgen
