/*
 * Builds mock-ups from the PNGs already written to the assets directory. It draws two 1280 x 720
 * window views, one with the normal images and one with the glow and hover variants, and a sheet
 * of the small controls at several sizes. Each image is loaded by name from disk, so
 * write_previews must run after those assets exist. The layout rectangles, texts and colours are
 * fixed values drawn with QPainter.
 */
#include "preview.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace artgen {

namespace {

QImage load(const QString& dir, const QString& name)
{
    return QImage(QDir(dir).filePath(name));
}

void draw_scaled(QPainter& p, const QImage& img, const QRect& at)
{
    // Scales smoothly to the exact target rectangle, ignoring aspect ratio, before drawing.
    p.drawImage(at, img.scaled(at.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QImage compose(const QString& dir, bool lit)
{
    QImage canvas(1280, 720, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage bg = load(dir, QStringLiteral("duduredo_bg.png"));
    // The background is fitted inside the canvas keeping its aspect ratio, then centred; any
    // uncovered bands stay black from the fill.
    const QImage fitted = bg.scaled(canvas.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2, fitted);

    // The three plates share one row of 313 x 144 rectangles, the same 2.17 : 1 shape as the
    // plates.
    draw_scaled(p, load(dir, lit ? QStringLiteral("install_glow.png") : QStringLiteral("install.png")),
                {139, 418, 313, 144});
    draw_scaled(p, load(dir, lit ? QStringLiteral("play_glow.png") : QStringLiteral("play.png")), {483, 418, 313, 144});
    draw_scaled(p, load(dir, lit ? QStringLiteral("update_glow.png") : QStringLiteral("update.png")),
                {827, 418, 313, 144});
    // The window buttons are 36-pixel squares in the top-right corner.
    draw_scaled(p, load(dir, lit ? QStringLiteral("close_hover.png") : QStringLiteral("close.png")), {1234, 8, 36, 36});
    draw_scaled(p, load(dir, lit ? QStringLiteral("fullscreen_hover.png") : QStringLiteral("fullscreen.png")),
                {1190, 8, 36, 36});

    // The window's own widgets, roughly as its style sheet draws them.
    p.setPen(QPen(QColor(42, 122, 74, 160), 1));
    p.setBrush(QColor(0x0a, 0x0e, 0x0c));
    // The .5 coordinates centre the 1-pixel pen on pixel boundaries, so the border stays crisp.
    p.drawRoundedRect(QRectF(51.5, 576.5, 819, 129), 10, 10);
    QFont ui(QStringLiteral("DejaVu Sans"));
    ui.setPixelSize(13);
    p.setFont(ui);
    p.setPen(QColor(0xe8, 0xf5, 0xe9));
    p.drawText(QRect(63, 588, 795, 105), Qt::TextWordWrap,
               QStringLiteral("Welcome back to Emberhollow! Patch 3 brings the Sunken Vault raid and fixes to "
                              "the auction house. Server restart at 04:00."));
    ui.setWeight(QFont::DemiBold);
    p.setFont(ui);
    // The status line sits above the progress bar; the lit view shows the update text.
    p.drawText(QRect(871, 642, 358, 24), Qt::AlignVCenter | Qt::AlignLeft,
               lit ? QStringLiteral("Update available.") : QStringLiteral("Ready."));
    p.setPen(QPen(QColor(42, 122, 74, 160), 1));
    p.setBrush(QColor(10, 14, 12, 180));
    p.drawRoundedRect(QRectF(871.5, 668.5, 358, 24), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(42, 122, 74, 200));
    // The fill is 42% of the 358-pixel bar, about 150 pixels, matching the "42%" label.
    p.drawRoundedRect(QRectF(872, 669, 358 * 0.42, 23), 8, 8);
    p.setPen(QColor(0xe8, 0xf5, 0xe9));
    p.drawText(QRect(871, 668, 358, 24), Qt::AlignCenter, QStringLiteral("42%"));
    return canvas;
}

// The small controls at full resolution and at their on-screen sizes, on the dialog gradient.
QImage glyph_sheet(const QString& dir)
{
    // The sheet is not filled on creation; the gradient fillRect below covers every pixel.
    QImage sheet(760, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    QLinearGradient g(0, 0, 0, 300);
    g.setColorAt(0, QColor(0x06, 0x13, 0x0b));
    g.setColorAt(1, QColor(0x02, 0x08, 0x05));
    p.fillRect(sheet.rect(), g);
    const char* names[] = {"close.png",     "close_hover.png",    "fullscreen.png", "fullscreen_hover.png",
                           "close_fel.png", "close_fel_hover.png"};
    int x = 10;
    for (const char* name : names) {
        const QImage img = load(dir, QString::fromLatin1(name));
        p.drawImage(x, 10, img);
        // The close_fel glyphs are shown at 34 pixels and the others at 36.
        const int small = QString::fromLatin1(name).startsWith(QLatin1String("close_fel")) ? 34 : 36;
        draw_scaled(p, img, {x + 30, 150, small, small});
        // The second row is 1.5 times the on-screen size: 51 or 54 pixels.
        draw_scaled(p, img, {x + 20, 210, small * 3 / 2, small * 3 / 2});
        // Columns are 124 pixels apart, so the sixth glyph starts at x 630 and fits within the
        // 760-pixel sheet.
        x += 124;
    }
    return sheet;
}

} // namespace

bool write_previews(const QString& assets_dir, const QString& out_dir)
{
    // The mkpath result is not checked; a missing directory shows up only as failed saves.
    QDir().mkpath(out_dir);
    // All three images are built and saved before their results are combined, so one failure does
    // not skip the others.
    const bool a = compose(assets_dir, false).save(QDir(out_dir).filePath(QStringLiteral("preview_normal.png")));
    const bool b = compose(assets_dir, true).save(QDir(out_dir).filePath(QStringLiteral("preview_glow.png")));
    const bool c = glyph_sheet(assets_dir).save(QDir(out_dir).filePath(QStringLiteral("preview_glyphs.png")));
    return a && b && c;
}

} // namespace artgen
