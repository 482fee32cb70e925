/*
 * Tests how launcher artwork is chosen, loaded, scaled and drawn at different device pixel ratios.
 * Test-drawn pairs of a green 1x file and a red @2x file show which variant art_variant_path and
 * load_art_pixmap pick, and the shipped asset folder is checked for 2x partners. What ArtPrefetch
 * and read_art give is compared byte for byte with what QPixmap reads. Scales need QT_SCALE_FACTOR
 * or an offscreen screen layout set before the application exists, so the ArtAtScale tests rerun
 * this binary on a DISABLED_ report test, which writes JSON to the path in REPORT_ENV, and compare
 * what each run reports.
 */
#include "art_pixmap.h"
#include "icon_button.h"
#include "image_fixture.h"
#include "locations.h"
#include "path_text.h"
#include "thread_start.h"
#include "update_indicator_button.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

// Format, size, ratio and every byte of every pixel row.
bool same_image(const QImage& a, const QImage& b)
{
    // The ratio is part of the comparison, so a 2x image and a 1x image with the same pixels are
    // not taken as equal.
    if (a.format() != b.format() || a.size() != b.size() || a.devicePixelRatio() != b.devicePixelRatio())
        return false;
    // Only the bytes of actual pixels are compared, width times bits per pixel over 8: 40 pixels
    // at 32 bits give 160 bytes, so any padding at the end of a scanline is ignored.
    const auto row_bytes = static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(a.depth()) / 8;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), row_bytes) != 0)
            return false;
    return true;
}

QStringList asset_files()
{
    // The asset folder is found through the path of one known asset, close.png.
    const QDir assets(to_qstring(asset_path("close.png").parent_path()));
    QStringList paths;
    for (const QString& name : assets.entryList({"*.png"}, QDir::Files))
        paths << assets.filePath(name);
    return paths;
}

// The 1x image is green and the 2x red, so a test sees which file was read.
struct ArtPair {
    ArtFolder folder;
    QString one_x;

    explicit ArtPair(bool with_2x)
    {
        // The rectangle covers the whole 40×20 canvas, so every pixel reads green; the 2x file is
        // 80×40 and all red.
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
    // A ratio above 1 takes the 2x file when it exists (1.25 already does), a ratio of 1 or below
    // keeps the 1x, and without a 2x file every ratio gets the 1x at source ratio 1.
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
        // Whichever file is read, the logical size stays 40×20: 80×40 pixels at ratio 2 divide
        // back to it.
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(40, 20));
        EXPECT_EQ(pixmap.toImage().pixelColor(5, 5), c.expect_2x ? QColor(Qt::red) : QColor(Qt::green));
    }
}

TEST(ArtPixmap, UnreadableSharpVariantFallsBackToTheOneX)
{
    ArtFolder folder;
    const QString one_x = folder.write("close.png", ArtFolder::block({10, 10}, {0, 0, 10, 10}, Qt::green));
    // A file named as the 2x variant that holds no PNG: the loader must fall back to the 1x
    // instead of giving a null pixmap.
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
    // Built on x.png's path, the "../" leads back into the temporary folder, where no missing.png
    // was written.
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
    // The device size is the logical size times the ratio, rounded: 313 × 1.5 = 469.5 gives 470,
    // 144 × 1.5 = 216, and 36 × 1.25 = 45.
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
    // A null source gives a null result rather than an empty pixmap of the asked size.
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
        // At ratio 2 the 2x file is read, and its logical size must equal the 1x file's pixel
        // size.
        EXPECT_EQ(load_art_pixmap(assets.filePath(name), 2.0).deviceIndependentSize(), QSizeF(base));
    }
}

// Decoded by a worker, or by the reader when no worker could start, each file gives the pixmap Qt reads from it.
TEST(ArtPrefetch, GivesThePixmapsQtReadsFromTheFiles)
{
    const QStringList paths = asset_files();
    ASSERT_FALSE(paths.isEmpty());
    for (const bool workers : {true, false}) {
        SCOPED_TRACE(workers ? "decoded by workers" : "no thread could start");
        std::optional<ThreadStartLimit> no_threads;
        // The limit of 0 makes the prefetch's thread start be refused, which is checked below as
        // exactly one refusal.
        if (!workers)
            no_threads.emplace(0);
        ArtPrefetch prefetch(paths, 2);
        for (const QString& path : paths) {
            SCOPED_TRACE(path.toStdString());
            // read_art is compared while the prefetch object is alive, whether a worker or the
            // reader decoded the file.
            EXPECT_TRUE(same_image(read_art(path).toImage(), QPixmap(path).toImage()));
        }
        // Every path was already taken through read_art, so asking for the first one again gives
        // nothing.
        EXPECT_EQ(prefetch.take(paths.first()), std::nullopt) << "each file is handed out once";
        if (!workers) {
            EXPECT_EQ(no_threads->refused(), 1) << "the reader decoded every file";
        }
    }
}

TEST(ArtPrefetch, FilesItDoesNotHoldAreReadAsQtReadsThem)
{
    ArtFolder folder;
    const QString held = folder.write("held.png", ArtFolder::block({8, 8}, {0, 0, 4, 4}, Qt::green));
    const QString other = folder.write("other.png", ArtFolder::block({8, 8}, {0, 0, 4, 4}, Qt::red));
    // Only held.png is given to the prefetch; other.png and the missing file must be read the
    // plain way.
    ArtPrefetch prefetch({held});
    EXPECT_TRUE(same_image(read_art(other).toImage(), QPixmap(other).toImage()));
    EXPECT_TRUE(read_art(QDir(folder.write("x.png", ArtFolder::blank({1, 1}))).filePath("../missing.png")).isNull());
    EXPECT_TRUE(same_image(read_art(held).toImage(), QPixmap(held).toImage()));
    // Once the prefetch has handed held.png out, a second read still matches what QPixmap reads.
    EXPECT_TRUE(same_image(read_art(held).toImage(), QPixmap(held).toImage())) << "and again once taken";
}

// The image a thread reads for the background is the pixmap the GUI thread would read, at every ratio.
TEST(ArtPrefetch, ImagesForThreadsAreThePixmapsImages)
{
    for (const char* name : {"duduredo_bg.png", "install.png", "close.png"}) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << name << " at " << ratio);
            const QString path = to_qstring(asset_path(name));
            const QImage image = load_art_image(path, ratio);
            // Turning the image into a pixmap and back must match the GUI-thread pixmap in format,
            // size, ratio and bytes.
            EXPECT_TRUE(same_image(QPixmap::fromImage(image).toImage(), load_art_pixmap(path, ratio).toImage()));
            EXPECT_EQ(image.devicePixelRatio(), ratio);
        }
    }
    const ArtPair broken_sharp(false);
    QFile broken(QFileInfo(broken_sharp.one_x).dir().filePath("plate@2x.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();
    // With the 2x file broken, the 1x image comes back at ratio 1, and a missing file gives a null
    // image.
    EXPECT_EQ(load_art_image(broken_sharp.one_x, 2.0).devicePixelRatio(), 1.0) << "the 1x image stands in";
    EXPECT_TRUE(load_art_image(QFileInfo(broken_sharp.one_x).dir().filePath("missing.png"), 1.0).isNull());
}

// The buttons at the screen scales players use. QT_SCALE_FACTOR only takes effect before the application
// exists, so each scale runs the report below in a child process of this test program.
namespace {

// Holds the report file path in a child process; only the DISABLED_ report tests read it.
const char* const REPORT_ENV = "EH_ART_SCALE_REPORT";

struct ButtonCase {
    const char* name;
    const char* normal;
    const char* second;
    QSize size;
    bool update_button;
    bool update_available;
};

// Each case names its JSON key, its resting and second art, its logical size, and whether it is an
// update button and whether an update is flagged.
const ButtonCase BUTTON_CASES[] = {
    {"install", "install.png", "install_glow.png", {313, 144}, false, false},
    {"close", "close.png", "close_hover.png", {36, 36}, false, false},
    {"dialog close", "close_fel.png", "close_fel_hover.png", {34, 34}, false, false},
    {"update", "update.png", "update_glow.png", {278, 128}, true, false},
    {"update lit", "update.png", "update_glow.png", {278, 128}, true, true},
};

QString asset(const char* name)
{
    return to_qstring(asset_path(name));
}

// QImage's == also weighs metadata such as the PNG's text chunks; only the pixels matter here.
bool same_pixels(const QImage& a, const QImage& b)
{
    // QImage::pixel returns ARGB for any format, so images of different formats with the same
    // colours compare equal.
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

QJsonObject report_button(const ButtonCase& c)
{
    QWidget parent;
    IconButton* button = nullptr;
    if (c.update_button) {
        auto* update = new UpdateIndicatorButton(asset(c.normal), asset(c.second), &parent);
        update->set_update_available(c.update_available);
        button = update;
    } else {
        button = new IconButton(asset(c.normal), asset(c.second), &parent);
    }
    button->resize(c.size);
    // A hidden widget gets its resize event when it is shown.
    parent.resize(400, 200);
    parent.show();
    const qreal dpr = button->devicePixelRatioF();
    const QPixmap shown = button->icon().pixmap(button->iconSize(), dpr);
    // With an update flagged the button rests on its second art, so the expected picture is built
    // from that file.
    const char* art = c.update_available ? c.second : c.normal;
    // The art loaded for the real ratio and scaled, against the 1x art scaled up to the same
    // device size; above ratio 1 these differ, which shows the 2x file was used.
    const QImage sharp = scale_art(load_art_pixmap(asset(art), dpr), c.size, dpr).toImage();
    const QImage upscaled = scale_art(load_art_pixmap(asset(art), 1.0), c.size, dpr).toImage();
    QString hits;
    // Every second logical point, row by row, becomes a 1 or a 0: 36×36 gives 324 characters,
    // compared with the run at scale 1 to show that hit testing stays in logical points.
    for (int y = 0; y < c.size.height(); y += 2)
        for (int x = 0; x < c.size.width(); x += 2)
            hits += button->_hit_test({x, y}) ? QLatin1Char('1') : QLatin1Char('0');
    const QRect r = button->hit_rect();
    QJsonObject o;
    o["dpr"] = dpr;
    o["icon_dpr"] = shown.devicePixelRatio();
    o["icon_w"] = shown.width();
    o["icon_h"] = shown.height();
    o["sharp"] = same_pixels(shown.toImage(), sharp);
    o["sharp_differs_from_upscaled"] = !same_pixels(sharp, upscaled);
    o["hit_rect"] = QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    o["hits"] = hits;
    // The pointer over the middle of the artwork: the glow, drawn from its own sharp file (none on UPDATE).
    const QPointF middle(c.size.width() / 2.0, c.size.height() / 2.0);
    QMouseEvent move(QEvent::MouseMove, middle, button->mapToGlobal(middle), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(button, &move);
    // The update button keeps its resting art under the pointer; the others switch to their second
    // art.
    const char* hover_art = c.update_button ? art : c.second;
    o["hover_sharp"] = same_pixels(button->icon().pixmap(button->iconSize(), dpr).toImage(),
                                   scale_art(load_art_pixmap(asset(hover_art), dpr), c.size, dpr).toImage());
    o["hovering"] = button->is_hovering();
    return o;
}

// Runs one of the DISABLED_ reports below in a child process with `env` added, and reads what it wrote.
QJsonObject run_report(const char* report_test, const QList<QPair<QString, QString>>& env_add)
{
    QTemporaryDir dir;
    const QString report = dir.filePath("report.json");
    QProcess child;
    // The offscreen platform is inserted before `env_add`, so a caller can replace it with a
    // configured form.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [name, value] : env_add)
        env.insert(name, value);
    env.insert(REPORT_ENV, report);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Reruns this same test binary, filtered to the one disabled report test.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", QString("--gtest_filter=ArtAtScale.%1").arg(report_test)});
    // Waits up to two minutes; on a nonzero exit the child's merged output is printed.
    EXPECT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    QFile file(report);
    // An unreadable report gives an empty object, which every caller asserts against.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject run_at_scale(const QString& factor)
{
    return run_report("DISABLED_Report", {{"QT_SCALE_FACTOR", factor}});
}

void write_report(const QJsonObject& object)
{
    // The path comes from the parent through REPORT_ENV; without it the open fails and the report
    // test fails.
    QFile file(qEnvironmentVariable(REPORT_ENV));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.fileName().toStdString();
    file.write(QJsonDocument(object).toJson());
}

} // namespace

TEST(ArtAtScale, DISABLED_Report)
{
    QJsonObject all;
    for (const ButtonCase& c : BUTTON_CASES)
        all[c.name] = report_button(c);
    write_report(all);
}

// A window dragged from a screen at ratio 1 onto one at ratio 2 (two offscreen screens side by side).
TEST(ArtAtScale, DISABLED_ReportAfterScreenMove)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Needs the two-screen layout that the parent passes in QT_QPA_PLATFORM.
    ASSERT_EQ(screens.size(), 2);
    QWidget window;
    auto* button = new IconButton(asset("install.png"), asset("install_glow.png"), &window);
    button->resize(313, 144);
    window.resize(400, 200);
    window.move(screens.at(0)->geometry().topLeft() + QPoint(10, 10));
    window.show();
    QCoreApplication::processEvents();
    QJsonObject o;
    o["before_icon_dpr"] = button->icon().pixmap(button->iconSize(), button->devicePixelRatioF()).devicePixelRatio();
    // Hit-rect width plus hits at the middle and near the corner, as one string to compare after
    // the move.
    const QString hits_before = QString::number(button->hit_rect().width()) + "," +
                                QString::number(button->_hit_test({156, 72})) +
                                QString::number(button->_hit_test({1, 1}));
    window.windowHandle()->setScreen(screens.at(1));
    window.move(screens.at(1)->geometry().topLeft() + QPoint(10, 10));
    QCoreApplication::processEvents();
    // grab() renders the button, so it has painted on the new screen before its icon is read.
    button->grab();
    const qreal dpr = button->devicePixelRatioF();
    const QPixmap shown = button->icon().pixmap(button->iconSize(), dpr);
    o["after_dpr"] = dpr;
    o["after_icon_dpr"] = shown.devicePixelRatio();
    o["after_sharp"] =
        same_pixels(shown.toImage(), scale_art(load_art_pixmap(asset("install.png"), dpr), {313, 144}, dpr).toImage());
    o["hits_same"] = hits_before == QString::number(button->hit_rect().width()) + "," +
                                        QString::number(button->_hit_test({156, 72})) +
                                        QString::number(button->_hit_test({1, 1}));
    write_report(o);
}

TEST(ArtAtScale, ButtonsDrawTheirSharpArtAndHitTheSameLogicalPointsAtEveryRatio)
{
    // The run at scale 1 gives the hit rectangle and hit string that every scale must match.
    const QJsonObject at_one = run_at_scale("1");
    ASSERT_FALSE(at_one.isEmpty());
    for (const char* factor : {"1", "1.5", "2"}) {
        const QJsonObject report = run_at_scale(factor);
        ASSERT_FALSE(report.isEmpty()) << factor;
        const double ratio = QString(factor).toDouble();
        for (const ButtonCase& c : BUTTON_CASES) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << factor);
            const QJsonObject b = report[c.name].toObject();
            const QJsonObject base = at_one[c.name].toObject();
            EXPECT_EQ(b["dpr"].toDouble(), ratio);
            EXPECT_EQ(b["icon_dpr"].toDouble(), ratio);
            // For example, install at 1.5 is 313×144 × 1.5, which rounds to 470×216.
            const QSize device = c.size * ratio;
            EXPECT_EQ(b["icon_w"].toInt(), device.width());
            EXPECT_EQ(b["icon_h"].toInt(), device.height());
            EXPECT_TRUE(b["sharp"].toBool());
            EXPECT_TRUE(b["hover_sharp"].toBool());
            // After the move event, every button except the two update cases reports hovering.
            EXPECT_EQ(b["hovering"].toBool(), !c.update_button);
            // At ratio 1 sharp and upscaled are the same image, so only ratios above 1 are
            // checked.
            if (ratio > 1) {
                EXPECT_TRUE(b["sharp_differs_from_upscaled"].toBool());
            }
            EXPECT_EQ(b["hit_rect"].toString().toStdString(), base["hit_rect"].toString().toStdString());
            EXPECT_EQ(b["hits"].toString(), base["hits"].toString());
        }
    }
}

TEST(ArtAtScale, AWindowMovedToADenserScreenDrawsTheSharpArtThere)
{
    QTemporaryDir dir;
    QFile config(dir.filePath("screens.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // Two 1920×1080 screens side by side, the second at ratio 2.
    config.write(R"({"screens": [
        {"name": "one", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "two", "x": 1920, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}
    ]})");
    config.close();
    const QJsonObject report = run_report("DISABLED_ReportAfterScreenMove",
                                          {{"QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName()}});
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report["before_icon_dpr"].toDouble(), 1.0);
    EXPECT_EQ(report["after_dpr"].toDouble(), 2.0);
    EXPECT_EQ(report["after_icon_dpr"].toDouble(), 2.0);
    EXPECT_TRUE(report["after_sharp"].toBool());
    EXPECT_TRUE(report["hits_same"].toBool());
}
