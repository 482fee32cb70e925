#pragma once

#include <QString>

namespace artgen {

// Composes the rendered assets in ASSETS_DIR into two 1280 x 720 mock-ups of the launcher window
// (resting, and with the glow/hover/update-available artwork) and writes them into `out_dir`.
bool write_previews(const QString& assets_dir, const QString& out_dir);

} // namespace artgen
