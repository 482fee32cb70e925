// emberhollow-artgen OUTDIR [--preview DIR]
// Renders every PNG the launcher loads into OUTDIR; with --preview it also writes window mock-ups.
#include "art_font.h"
#include "background.h"
#include "glyphs.h"
#include "icon.h"
#include "icon_files.h"
#include "plates.h"
#include "preview.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QSaveFile>

#include <cstdio>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Bounding box of pixels with alpha >= threshold: what the launcher treats as the solid core.
QRect solid_box(const QImage& img, int threshold)
{
    // Converting to straight ARGB32 makes qAlpha read the real alpha whatever format is passed in;
    // x0,y0 start past the far edge and x1,y1 at -1, so the first hit sets all four.
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    int x0 = argb.width(), y0 = argb.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) >= threshold) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    }
    // If x1 is still -1, no pixel reached the threshold and the empty QRect prints as 0,0 0x0;
    // otherwise the corners are inclusive, so a single hit gives a 1x1 box.
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed open or short write leaves any
    // earlier file untouched; true needs all three steps to succeed.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The program's icon for Windows (.ico), macOS (.icns) and Linux menus (.png), in OUTDIR/icon.
int write_icons(const QString& out_dir)
{
    const QDir dir(QDir(out_dir).filePath(QStringLiteral("icon")));
    // mkpath also creates OUTDIR if needed and returns true when the directory already exists.
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }
    std::vector<QImage> ico;
    // Seven sizes go into the .ico and four larger ones into the .icns; every size is rendered on
    // its own rather than downscaled.
    for (int edge : {16, 24, 32, 48, 64, 128, 256})
        ico.push_back(artgen::render_icon(edge));
    std::vector<QImage> icns;
    for (int edge : {128, 256, 512, 1024})
        icns.push_back(artgen::render_icon(edge));
    // The menu PNG reuses the last .ico image, the 256-pixel render.
    const QImage png = ico.back().convertToFormat(QImage::Format_ARGB32);
    int failures = 0;
    // check prints each path relative to OUTDIR and counts a failure without stopping, so the
    // later files are still attempted.
    const auto check = [&](bool ok, const QString& path) {
        std::printf("%-22s %s\n", qPrintable(QDir(out_dir).relativeFilePath(path)), ok ? "written" : "FAILED");
        failures += ok ? 0 : 1;
    };
    // If ico_bytes or icns_bytes throws, the icon step returns 1 straight away and the PNG is not
    // written.
    try {
        check(write_file(dir.filePath(QStringLiteral("emberhollow.ico")), artgen::ico_bytes(ico)),
              dir.filePath(QStringLiteral("emberhollow.ico")));
        check(write_file(dir.filePath(QStringLiteral("emberhollow.icns")), artgen::icns_bytes(icns)),
              dir.filePath(QStringLiteral("emberhollow.icns")));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "icon: %s\n", e.what());
        return 1;
    }
    check(png.save(dir.filePath(QStringLiteral("emberhollow.png")), "PNG", 9),
          dir.filePath(QStringLiteral("emberhollow.png")));
    // Returns the number of failed icon files, 0 to 3.
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults to the offscreen platform so rendering needs no display; a value already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // OUTDIR must be the first argument; with no argument, or a leading dash there, usage is
    // printed and the exit code is 2.
    if (args.size() < 2 || args.at(1).startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: emberhollow-artgen OUTDIR [--preview DIR]\n");
        return 2;
    }
    const QString out_dir = args.at(1);
    QString preview_dir;
    // --preview is recognised only directly after OUTDIR and only with a value after it; in any
    // other position previews are skipped.
    if (args.size() >= 4 && args.at(2) == QLatin1String("--preview"))
        preview_dir = args.at(3);
    if (!QDir().mkpath(out_dir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out_dir));
        return 1;
    }
    std::printf("label font: %s\n", qPrintable(artgen::label_font_family()));

    using artgen::GlyphFrame;
    using artgen::GlyphKind;
    using artgen::PlateState;
    // Each image at `scale` 1 as name.png and drawn again at 2 as name@2x.png for high-density screens.
    const auto glyph = [](GlyphKind kind, GlyphFrame frame, bool hover, int size) {
        // The inner lambda captures by value, so each job keeps its own parameters; size 108
        // becomes 216 pixels at scale 2.
        return [=](double scale) {
            return artgen::render_glyph_button(kind, frame, hover, static_cast<int>(size * scale));
        };
    };
    const auto plate = [](const char* label, PlateState state) {
        return [=](double scale) { return artgen::render_plate(QString::fromLatin1(label), state, scale); };
    };
    // Every stem is distinct, so no output overwrites another; each renderer takes the scale and
    // returns the image.
    const std::vector<std::pair<const char*, std::function<QImage(double)>>> jobs = {
        {"install", plate("INSTALL / SETUP", PlateState::Normal)},
        {"install_glow", plate("INSTALL / SETUP", PlateState::Glow)},
        {"play", plate("PLAY", PlateState::Normal)},
        {"play_glow", plate("PLAY", PlateState::Glow)},
        {"update", plate("UPDATE", PlateState::Normal)},
        {"update_glow", plate("UPDATE", PlateState::UpdateAvailable)},
        {"close", glyph(GlyphKind::Close, GlyphFrame::Round, false, 108)},
        {"close_hover", glyph(GlyphKind::Close, GlyphFrame::Round, true, 108)},
        {"fullscreen", glyph(GlyphKind::Fullscreen, GlyphFrame::Round, false, 108)},
        {"fullscreen_hover", glyph(GlyphKind::Fullscreen, GlyphFrame::Round, true, 108)},
        {"close_fel", glyph(GlyphKind::Close, GlyphFrame::Square, false, 102)},
        {"close_fel_hover", glyph(GlyphKind::Close, GlyphFrame::Square, true, 102)},
        {"duduredo_bg", [](double scale) { return artgen::render_background(0xE7B3u, scale); }},
    };
    int failures = 0;
    for (const auto& [stem, render] : jobs) {
        for (const double scale : {1.0, 2.0}) {
            const QString name =
                QString::fromLatin1(stem) + (scale > 1 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
            const QImage img = render(scale);
            const QString path = QDir(out_dir).filePath(name);
            // Straight alpha is what PNG stores; converting first keeps the glow colours exact.
            const QImage out = img.hasAlphaChannel() ? img.convertToFormat(QImage::Format_ARGB32) : img;
            // A failed save is counted and that file's size report is skipped, but the remaining
            // jobs still run.
            if (!out.save(path, "PNG", 9)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ++failures;
                continue;
            }
            // Threshold 80 reports the solid core and 12 the faint glow extent; plates cap their
            // outside glow at 72, so it stays out of the solid box.
            const QRect solid = solid_box(out, 80);
            const QRect faint = solid_box(out, 12);
            std::printf("%-25s %4d x %-4d solid(a>=80) %d,%d %dx%d  faint(a>=12) %d,%d %dx%d\n", qPrintable(name),
                        out.width(), out.height(), solid.x(), solid.y(), solid.width(), solid.height(), faint.x(),
                        faint.y(), faint.width(), faint.height());
        }
    }
    // Icons come after the job loop, and previews come last because write_previews reads the PNGs
    // just written to out_dir.
    failures += write_icons(out_dir);
    if (!preview_dir.isEmpty() && !artgen::write_previews(out_dir, preview_dir)) {
        std::fprintf(stderr, "cannot write previews into %s\n", qPrintable(preview_dir));
        ++failures;
    }
    // Any nonzero failure count gives exit code 1.
    return failures == 0 ? 0 : 1;
}
