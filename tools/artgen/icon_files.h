#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

// Icon containers written by hand: Qt reads but does not write them.
namespace artgen {

// A Windows .ico: 256-pixel images as PNG, smaller ones as 32-bit bitmaps, which every Windows version reads.
QByteArray ico_bytes(const std::vector<QImage>& images);

// A macOS .icns of PNG entries; each image's edge must be 128, 256, 512 or 1024.
QByteArray icns_bytes(const std::vector<QImage>& images);

} // namespace artgen
