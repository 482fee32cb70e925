/*
 * Serialises lists of square images into .ico and .icns containers as byte arrays. Each image is
 * first encoded, as PNG or as a 32-bit bitmap with a transparency mask. A header and a directory
 * holding each entry's size are then written ahead of the encoded blocks. The put_* helpers fix
 * byte order: little-endian for .ico, big-endian for .icns. Bad sizes throw std::invalid_argument,
 * and a failed PNG encode throws std::runtime_error.
 */
#include "icon_files.h"

#include <QBuffer>
#include <QtEndian>

#include <stdexcept>

namespace artgen {

namespace {

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Converted to ARGB32 so the stored colours carry straight rather than premultiplied alpha.
    if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG", 9))
        throw std::runtime_error("PNG encoding failed");
    return bytes;
}

void put_u16le(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put_u32le(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put_u32be(QByteArray& out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// BITMAPINFOHEADER, bottom-up BGRA rows, then the 1-bit AND mask (rows padded to 32 bits) that old readers expect.
QByteArray dib_bytes(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int w = argb.width();
    const int h = argb.height();
    // Bytes per mask row, rounded up to 4: 16 pixels give 4 bytes and 48 give 8.
    const int mask_stride = ((w + 31) / 32) * 4;
    QByteArray out;
    put_u32le(out, 40);
    put_u32le(out, static_cast<quint32>(w));
    // The height counts both the colour rows and the mask rows, as the ico bitmap layout expects.
    put_u32le(out, static_cast<quint32>(2 * h));
    put_u16le(out, 1);
    put_u16le(out, 32);
    put_u32le(out, 0);
    // Pixel data plus mask; a 16 x 16 image gives 1024 + 64 = 1088.
    put_u32le(out, static_cast<quint32>(w * h * 4 + mask_stride * h));
    put_u32le(out, 0);
    put_u32le(out, 0);
    put_u32le(out, 0);
    put_u32le(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x)
            put_u32le(out, line[x]);
    }
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QByteArray row(mask_stride, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

} // namespace

QByteArray ico_bytes(const std::vector<QImage>& images)
{
    std::vector<QByteArray> blobs;
    for (const QImage& image : images) {
        // Every image is checked and encoded before the header is written, so a bad size throws
        // without partial output.
        if (image.width() != image.height() || image.width() < 1 || image.width() > 256)
            throw std::invalid_argument("ico images are squares of 1 to 256 pixels");
        blobs.push_back(image.width() == 256 ? png_bytes(image) : dib_bytes(image));
    }
    QByteArray out;
    put_u16le(out, 0);
    put_u16le(out, 1);
    put_u16le(out, static_cast<quint16>(images.size()));
    // The header is 6 bytes and each directory entry is 16, so with three images the first blob
    // starts at byte 54.
    quint32 offset = static_cast<quint32>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int edge = images[i].width();
        // A width or height byte of 0 stands for 256.
        out.append(static_cast<char>(edge == 256 ? 0 : edge));
        out.append(static_cast<char>(edge == 256 ? 0 : edge));
        out.append('\0');
        out.append('\0');
        put_u16le(out, 1);
        put_u16le(out, 32);
        put_u32le(out, static_cast<quint32>(blobs[i].size()));
        put_u32le(out, offset);
        offset += static_cast<quint32>(blobs[i].size());
    }
    for (const QByteArray& blob : blobs)
        out.append(blob);
    return out;
}

QByteArray icns_bytes(const std::vector<QImage>& images)
{
    QByteArray body;
    for (const QImage& image : images) {
        const char* type = nullptr;
        switch (image.width()) {
        case 128:
            type = "ic07";
            break;
        case 256:
            type = "ic08";
            break;
        case 512:
            type = "ic09";
            break;
        case 1024:
            type = "ic10";
            break;
        default:
            throw std::invalid_argument("icns images are 128, 256, 512 or 1024 pixels");
        }
        const QByteArray png = png_bytes(image);
        body.append(type, 4);
        // Each entry's length includes its own 8 bytes of type and length.
        put_u32be(body, static_cast<quint32>(8 + png.size()));
        body.append(png);
    }
    QByteArray out("icns");
    put_u32be(out, static_cast<quint32>(8 + body.size()));
    out.append(body);
    return out;
}

} // namespace artgen
