// Times sha256_file and safe_extract_zip for the delivery benchmark, and the extraction's peak memory.
#include "proc_status.h"
#include "sha256.h"
#include "zip_extract.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // Seconds from the monotonic clock, so changes to the system time do not affect the
    // measurement.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// hash FILE            -> prints "seconds digest"
// extract ARCHIVE DIR  -> prints "seconds peak_rss_growth_kib"
int main(int argc, char** argv)
{
    try {
        // With no arguments the mode is empty, matches neither branch and falls through to the
        // usage message.
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "hash" && argc == 3) {
            const auto start = std::chrono::steady_clock::now();
            const std::string digest = sha256_file(argv[2]);
            std::printf("%.4f %s\n", seconds_since(start), digest.c_str());
            return 0;
        }
        if (mode == "extract" && argc == 4) {
            // Resident size before extracting; the printed growth is the process's peak resident
            // size (VmHWM) minus this base.
            const long base = status_kib("VmRSS:");
            const auto start = std::chrono::steady_clock::now();
            safe_extract_zip(argv[2], argv[3]);
            const double took = seconds_since(start);
            std::printf("%.4f %ld\n", took, status_kib("VmHWM:") - base);
            return 0;
        }
    } catch (const std::exception& error) {
        // An exception from hashing or extracting exits with 1, which keeps it apart from the
        // usage error's 2.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // Reached on an unknown mode or a wrong argument count for the chosen mode.
    std::fprintf(stderr, "usage: %s hash FILE | extract ARCHIVE DIR\n", argv[0]);
    return 2;
}
