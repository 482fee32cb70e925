#include "art_pixmap.h"
#include "image_fixture.h"
#include "locations.h"
#include "path_text.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <gtest/gtest.h>

namespace {

// The 1x image is green and the 2x red, so a test sees which file was read.
struct ArtPair {
    ArtFolder folder;
    QString one_x;

    explicit ArtPair(bool with_2x)
    {
        one_x = folder.write("plate.png", ArtFolder::block({40, 20}, {0, 0, 40, 20}, Qt::green));
        if (with_2x)
            folder.write("plate@2x.png", ArtFolder::block({80, 40}, {0, 0, 80, 40}, Qt::red));
    }
};

} // namespace

TEST(ArtPixmap, PicksTheVariantForTheRatioAndKeepsTheLogicalSize)
{
    struct Case {
        bool with_2x;
        qreal ratio;
        bool expect_2x;
    };
    const Case cases[] = {
        {true, 1.0, false}, {true, 0.75, false}, {true, 1.25, true},  {true, 1.5, true},   {true, 2.0, true},
        {true, 3.0, true},  {false, 1.0, false}, {false, 1.5, false}, {false, 2.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "with 2x " << c.with_2x << ", ratio " << c.ratio);
        const ArtPair art(c.with_2x);
        qreal source_ratio = 0;
        const QString chosen = art_variant_path(art.one_x, c.ratio, &source_ratio);
        EXPECT_EQ(QFileInfo(chosen).fileName(), c.expect_2x ? QString("plate@2x.png") : QString("plate.png"));
        EXPECT_EQ(source_ratio, c.expect_2x ? 2.0 : 1.0);

        const QPixmap pixmap = load_art_pixmap(art.one_x, c.ratio);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.devicePixelRatio(), c.expect_2x ? 2.0 : 1.0);
        EXPECT_EQ(pixmap.size(), c.expect_2x ? QSize(80, 40) : QSize(40, 20));
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(40, 20));
        EXPECT_EQ(pixmap.toImage().pixelColor(5, 5), c.expect_2x ? QColor(Qt::red) : QColor(Qt::green));
    }
}

TEST(ArtPixmap, UnreadableSharpVariantFallsBackToTheOneX)
{
    ArtFolder folder;
    const QString one_x = folder.write("close.png", ArtFolder::block({10, 10}, {0, 0, 10, 10}, Qt::green));
    QFile broken(QFileInfo(one_x).dir().filePath("close@2x.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();

    const QPixmap pixmap = load_art_pixmap(one_x, 2.0);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.devicePixelRatio(), 1.0);
    EXPECT_EQ(pixmap.size(), QSize(10, 10));
}

TEST(ArtPixmap, MissingImageIsNull)
{
    ArtFolder folder;
    const QString path = QDir(folder.write("x.png", ArtFolder::blank({1, 1}))).filePath("../missing.png");
    EXPECT_TRUE(load_art_pixmap(path, 1.0).isNull());
    EXPECT_TRUE(load_art_pixmap(path, 2.0).isNull());
}

TEST(ArtPixmap, ScaledToTheLogicalSizeTimesTheRatio)
{
    struct Case {
        QSize logical;
        qreal ratio;
        QSize device;
    };
    const Case cases[] = {
        {{313, 144}, 1.0, {313, 144}}, {{313, 144}, 1.5, {470, 216}}, {{313, 144}, 2.0, {626, 288}},
        {{36, 36}, 1.25, {45, 45}},    {{36, 36}, 2.0, {72, 72}},
    };
    const QPixmap source = QPixmap::fromImage(ArtFolder::block({815, 375}, {0, 0, 815, 375}, Qt::green));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.logical.width() << "x" << c.logical.height() << " at " << c.ratio);
        const QPixmap scaled = scale_art(source, c.logical, c.ratio);
        EXPECT_EQ(scaled.size(), c.device);
        EXPECT_EQ(scaled.devicePixelRatio(), c.ratio);
    }
    EXPECT_TRUE(scale_art(QPixmap(), {10, 10}, 2.0).isNull());
}

// Every image the launcher loads has a 2x variant of exactly twice its pixel size, so the logical sizes match.
TEST(ArtPixmap, EveryAssetHasASharpVariantOfTwiceItsSize)
{
    const QDir assets(to_qstring(asset_path("close.png").parent_path()));
    QStringList one_x;
    for (const QString& name : assets.entryList({"*.png"}, QDir::Files))
        if (!name.contains("@"))
            one_x << name;
    ASSERT_FALSE(one_x.isEmpty()) << assets.path().toStdString();
    for (const QString& name : one_x) {
        SCOPED_TRACE(name.toStdString());
        const QString sharp = QFileInfo(name).completeBaseName() + "@2x.png";
        ASSERT_TRUE(assets.exists(sharp));
        const QSize base = QImageReader(assets.filePath(name)).size();
        EXPECT_EQ(QImageReader(assets.filePath(sharp)).size(), base * 2);
        EXPECT_EQ(load_art_pixmap(assets.filePath(name), 2.0).deviceIndependentSize(), QSizeF(base));
    }
}
