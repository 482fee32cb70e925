// Cost of one window relayout with the shipped background, for a cached and an uncached size.
#include "launcher_window.h"
#include "test_home_env.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sorts its own copy and takes the upper middle for even counts; with 15 samples this is index 7.
double median_ms(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication exists, so the window renders without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    isolate_home_for_bench();
    QApplication app(argc, argv);
    LauncherWindow window;
    window.show();

    for (QSize size : {QSize(1280, 720), QSize(2560, 1440)}) {
        // A 1 × 1 minimum keeps resize from being held back by a larger minimum size.
        window.setMinimumSize(1, 1);
        window.resize(size);
        std::vector<double> hits, misses;
        for (int i = 0; i < 15; ++i) {
            QElapsedTimer timer;
            // Dropping the rendered backgrounds makes the first relayout a cache miss; the second
            // one, right after, reuses what the first one rendered.
            window.drop_rendered_backgrounds();
            timer.start();
            window.relayout();
            misses.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            window.relayout();
            hits.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("relayout %dx%d: cache hit %.3f ms, cache miss %.1f ms (median of %zu)\n", size.width(),
                    size.height(), median_ms(hits), median_ms(misses), hits.size());
    }
    return 0;
}
