#pragma once

#include <QDir>
#include <QTemporaryDir>

// Benchmarks read and write settings like the launcher; keep them out of the real home folder. A benchmark that
// runs several jobs on one install names its own folder, so that each job finds the record the last one left.
inline void isolate_home_for_bench(const QString& home)
{
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.toLocal8Bit());
    qunsetenv("APPDATA");
    qunsetenv("LOCALAPPDATA");
}

inline void isolate_home_for_bench()
{
    static QTemporaryDir home;
    isolate_home_for_bench(home.path());
}
