#pragma once

#include <QDir>
#include <QTemporaryDir>

// Benchmarks read and write settings like the launcher; keep them out of the real home folder.
inline void isolate_home_for_bench()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    qunsetenv("APPDATA");
    qunsetenv("LOCALAPPDATA");
}
