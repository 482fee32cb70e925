#include "background_cache.h"
#include "locations.h"
#include "path_text.h"
#include "window_fixture.h"

#include "icon_button.h"
#include "update_indicator_button.h"
#include <QAbstractButton>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextEdit>

namespace fs = std::filesystem;

TEST(Background, CoverCrop)
{
    EXPECT_EQ(cover_crop_rect(QSize(1920, 1080), 1024, 640), QRect(96, 0, 1728, 1080));
    EXPECT_EQ(cover_crop_rect(QSize(1600, 1000), 1024, 640), QRect(0, 0, 1600, 1000));
    EXPECT_EQ(cover_crop_rect(QSize(1000, 1000), 1600, 900), QRect(0, 219, 1000, 562));
}

TEST(Background, LayersAtDevicePixelSize)
{
    QPixmap picture(1920, 1080);
    picture.fill(Qt::darkGreen);
    BackgroundLayers layers = render_background_layers(picture, 1024, 640, 1.0);
    EXPECT_EQ(layers.fill.size(), QSize(1024, 640));
    EXPECT_EQ(layers.main.size(), QSize(1024, 576));
    layers = render_background_layers(picture, 1024, 640, 2.0);
    EXPECT_EQ(layers.fill.size(), QSize(2048, 1280));
    EXPECT_EQ(layers.fill.devicePixelRatio(), 2.0);
    EXPECT_EQ(layers.main.size(), QSize(2048, 1152));
    EXPECT_EQ(layers.main.devicePixelRatio(), 2.0);
}

TEST(Background, CacheComputesEachSizeOnceAndClearsPastTen)
{
    QPixmap picture(320, 180);
    picture.fill(Qt::black);
    BackgroundCache cache;
    for (int i = 0; i < 3; ++i) {
        cache.layers(picture, 100, 80, 1.0);
        cache.layers(picture, 120, 80, 1.0);
    }
    EXPECT_EQ(cache.renders(), 2);
    cache.layers(picture, 100, 80, 1.004);
    EXPECT_EQ(cache.renders(), 2) << "ratios equal to two decimals share an entry";

    BackgroundCache fresh;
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
    const QList<QWidget*> expected = {ui.bg_fill,     ui.bg_main,    ui.motd_box, ui.status,    ui.progress,
                                      ui.btn_install, ui.btn_update, ui.btn_play, ui.btn_close, ui.btn_fullscreen};
    EXPECT_EQ(order, expected);
}

TEST_F(WindowTest, NoPictureMeansBlackAndNoBlur)
{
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
