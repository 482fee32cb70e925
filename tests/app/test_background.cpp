/*
 * Tests the background in two layers. The cover crop keeps the canvas's shape, and both layers are
 * rendered at device-pixel size. A prefetch gives the same bytes as the window's own load and
 * render. The size cache renders once per size and clears itself. In the window, the tests check
 * the blur effect, the stacking order, rendering only for the canvas shown, skipping the blurred
 * layer's paint under an opaque picture, and plain black when there is no picture.
 */
#include "background_cache.h"
#include "locations.h"
#include "path_text.h"
#include "window_fixture.h"

#include "art_pixmap.h"
#include "icon_button.h"
#include "thread_start.h"
#include "update_indicator_button.h"
#include <QAbstractButton>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <cstring>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Format, size, ratio and every byte of every pixel row.
bool same_pixmap(const QPixmap& a, const QPixmap& b)
{
    // Only width × depth / 8 bytes of each scan line are compared, which skips the padding a line
    // may carry. For example, a 3-pixel 24-bit row is 9 bytes of a 12-byte line.
    const QImage x = a.toImage();
    const QImage y = b.toImage();
    // The ratio is compared too, so the same pixels at different device pixel ratios count as
    // different.
    if (x.format() != y.format() || x.size() != y.size() || x.devicePixelRatio() != y.devicePixelRatio())
        return false;
    const auto row_bytes = static_cast<std::size_t>(x.width()) * static_cast<std::size_t>(x.depth()) / 8;
    for (int row = 0; row < x.height(); ++row)
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), row_bytes) != 0)
            return false;
    return true;
}

// Counts paint events that reach the widget. Returning false lets each paint go on to the widget,
// so counting changes nothing drawn.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

TEST(Background, CoverCrop)
{
    // The crop keeps the canvas aspect. 1024:640 is 1.6, so 1920x1080 keeps full height and a
    // width of 1080 × 1.6 = 1728, centred at (1920 − 1728) / 2 = 96. 1600x1000 is already 1.6 and
    // is kept whole. At 1600:900, a 1000-wide crop is 562 high, with (1000 − 562) / 2 = 219 above
    // it.
    EXPECT_EQ(cover_crop_rect(QSize(1920, 1080), 1024, 640), QRect(96, 0, 1728, 1080));
    EXPECT_EQ(cover_crop_rect(QSize(1600, 1000), 1024, 640), QRect(0, 0, 1600, 1000));
    EXPECT_EQ(cover_crop_rect(QSize(1000, 1000), 1600, 900), QRect(0, 219, 1000, 562));
}

TEST(Background, LayersAtDevicePixelSize)
{
    QPixmap picture(1920, 1080);
    picture.fill(Qt::darkGreen);
    // fill covers the whole canvas, while main is the 16:9 picture at canvas width, 1024 × 1080 /
    // 1920 = 576 high. At ratio 2 both double in device pixels and carry the ratio.
    BackgroundLayers layers = render_background_layers(picture, 1024, 640, 1.0);
    EXPECT_EQ(layers.fill.size(), QSize(1024, 640));
    EXPECT_EQ(layers.main.size(), QSize(1024, 576));
    layers = render_background_layers(picture, 1024, 640, 2.0);
    EXPECT_EQ(layers.fill.size(), QSize(2048, 1280));
    EXPECT_EQ(layers.fill.devicePixelRatio(), 2.0);
    EXPECT_EQ(layers.main.size(), QSize(2048, 1152));
    EXPECT_EQ(layers.main.devicePixelRatio(), 2.0);
}

TEST(Background, APictureOfTheCanvasShapeIsOneLayer)
{
    QPixmap picture(1920, 1080);
    picture.fill(Qt::darkGreen);
    // When the picture already has the canvas's shape, fill and main are one pixmap, as their
    // equal cache keys show; a crop makes them two.
    const BackgroundLayers same = render_background_layers(picture, 1280, 720, 1.0);
    EXPECT_EQ(same.fill.cacheKey(), same.main.cacheKey());
    EXPECT_EQ(same.main.size(), QSize(1280, 720));
    const BackgroundLayers cropped = render_background_layers(picture, 1024, 640, 1.0);
    EXPECT_NE(cropped.fill.cacheKey(), cropped.main.cacheKey());
}

// On its own thread or, when none can start, on the caller's: the picture and layers the window would make.
TEST(Background, PrefetchReadsAndRendersAsTheWindowWould)
{
    const QString path = to_qstring(asset_path("duduredo_bg.png"));
    struct Case {
        qreal ratio;
        QSize canvas;
        bool thread;
    };
    const Case cases[] = {
        {1.0, {1280, 720}, true}, {1.0, {1100, 700}, true}, {1.0, {1280, 720}, false}, {2.0, {1280, 720}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.canvas.width() << "x" << c.canvas.height() << " at " << c.ratio
                                        << (c.thread ? "" : ", no thread"));
        // A ThreadStartLimit of 0 makes the prefetch's thread start be refused, so the work runs
        // on the caller; refused() then reports that one refusal.
        std::optional<ThreadStartLimit> no_threads;
        if (!c.thread)
            no_threads.emplace(0);
        BackgroundPrefetch prefetch(path, c.ratio, c.canvas);
        // take() hands back the picture as a QImage and the layers in a form background_layers_of
        // turns into pixmaps. Both are compared byte for byte with a load and render on this
        // thread.
        const BackgroundPrefetch::Result read = prefetch.take();
        const QPixmap picture = load_art_pixmap(path, c.ratio);
        EXPECT_TRUE(same_pixmap(QPixmap::fromImage(read.picture), picture));
        const BackgroundLayers expected =
            render_background_layers(picture, c.canvas.width(), c.canvas.height(), c.ratio);
        const BackgroundLayers layers = background_layers_of(read.layers);
        EXPECT_TRUE(same_pixmap(layers.fill, expected.fill));
        EXPECT_TRUE(same_pixmap(layers.main, expected.main));
        if (no_threads) {
            EXPECT_EQ(no_threads->refused(), 1);
        }
    }
}

TEST(Background, CacheComputesEachSizeOnceAndClearsPastTen)
{
    QPixmap picture(320, 180);
    picture.fill(Qt::black);
    BackgroundCache cache;
    // Three rounds over two sizes render only twice, because every later call for a size reuses
    // its entry.
    for (int i = 0; i < 3; ++i) {
        cache.layers(picture, 100, 80, 1.0);
        cache.layers(picture, 120, 80, 1.0);
    }
    EXPECT_EQ(cache.renders(), 2);
    cache.layers(picture, 100, 80, 1.004);
    EXPECT_EQ(cache.renders(), 2) << "ratios equal to two decimals share an entry";

    BackgroundCache fresh;
    // Eleven distinct widths take the cache past ten entries. The next new size then clears it and
    // leaves only its own entry.
    for (int i = 0; i < 11; ++i)
        fresh.layers(picture, 100 + i, 80, 1.0);
    EXPECT_EQ(fresh.size(), 11u);
    fresh.layers(picture, 500, 80, 1.0);
    EXPECT_EQ(fresh.size(), 1u);
}

TEST_F(WindowTest, BlurAppliedOnceAndStackingOrder)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.show();
    // Radius and overlay are checked once; the same effect object must then survive the resizes,
    // so resizing builds no new effect.
    auto* blur = qobject_cast<QGraphicsBlurEffect*>(ui.bg_fill->graphicsEffect());
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->blurRadius(), 18);
    EXPECT_EQ(ui.bg_fill->styleSheet(), "background: rgba(0,0,0,160);");
    for (QSize size : {QSize(1100, 700), QSize(1280, 720), QSize(1100, 700)})
        w.resize(size);
    EXPECT_EQ(ui.bg_fill->graphicsEffect(), blur);
    EXPECT_FALSE(ui.bg_main->pixmap().isNull());
    // Direct child widgets in stacking order, bottom first.
    const QList<QWidget*> order = ui.canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const QList<QWidget*> expected = {ui.bg_fill,    ui.bg_main,     ui.motd_box,  ui.status,
                                      ui.progress,   ui.btn_restart, ui.btn_pause, ui.btn_install,
                                      ui.btn_update, ui.btn_play,    ui.btn_close, ui.btn_fullscreen};
    EXPECT_EQ(order, expected);
}

TEST_F(WindowTest, BackgroundRenderedOnlyForTheCanvasShown)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.show();
    // Nothing was rendered for the canvas as it was before the window's layout ran.
    EXPECT_EQ(w.rendered_background_sizes(), 1u);
    // The main layer's device-independent width matches the canvas, so the single render was for
    // the canvas as laid out.
    EXPECT_EQ(ui.bg_main->pixmap().deviceIndependentSize().width(), ui.canvas->width());
}

TEST_F(WindowTest, BlurredLayerUnpaintedWhileThePictureCoversTheCanvas)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.resize(1280, 720);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // With the picture covering 1280x720, the main layer is marked opaque, so nothing beneath it
    // is painted and the blurred layer gets no paint event during the grab.
    ASSERT_TRUE(ui.bg_main->testAttribute(Qt::WA_OpaquePaintEvent));
    const PaintCounter fill(ui.bg_fill);
    const QImage covered = w.grab().toImage();
    EXPECT_EQ(fill.paints, 0);
    // Painted beneath the picture, the blurred layer would change no pixel.
    ui.bg_main->setAttribute(Qt::WA_OpaquePaintEvent, false);
    EXPECT_EQ(w.grab().toImage(), covered);
    EXPECT_GT(fill.paints, 0);
    // At 1100 x 700 the picture leaves bands at the sides, where the blurred layer shows.
    w.resize(1100, 700);
    // The attribute follows the canvas shape: resizing to a shape that leaves bands clears it.
    EXPECT_FALSE(ui.bg_main->testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST_F(WindowTest, NoPictureMeansBlackAndNoBlur)
{
    // An empty assets folder leaves no background picture. The override is undone once the window
    // exists, and the later resize still shows black with no blur.
    QTemporaryDir empty_assets;
    override_assets_dir(to_path(empty_assets.path()));
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    override_assets_dir({});
    w.show();
    w.resize(1100, 700);
    EXPECT_EQ(ui.bg_fill->graphicsEffect(), nullptr);
    EXPECT_EQ(ui.bg_fill->styleSheet(), "background: black;");
    EXPECT_TRUE(ui.bg_main->pixmap().isNull());
}
