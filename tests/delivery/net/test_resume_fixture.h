/*
 * Shared data and fixture for the transfer tests: numbered_bytes makes repeatable letter content,
 * FAST gives quick timeouts and retries, and FILE_SIZE is the size of the file most tests serve.
 * ResumeTest serves that file at /client.zip through a RangeServer on a LoopbackServer and records
 * the percent and byte progress its Downloader reports.
 */
#pragma once

#include "downloader.h"
#include "loopback_server.h"
#include "range_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

inline std::string numbered_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

inline const TransferTuning FAST{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000),
                                 std::chrono::milliseconds(40)};
inline constexpr std::size_t FILE_SIZE = 1000000;

// A downloader with quick retries, recording its progress, and one file served with ranges.
class ResumeTest : public ::testing::Test {
protected:
    std::vector<std::string> ranges() const
    {
        std::vector<std::string> asked;
        for (const RangeServer::Seen& seen : range.requests())
            asked.push_back(seen.range);
        return asked;
    }

    // Declared in this order because range refers to srv and file, which must already be built.
    const std::string file = numbered_bytes(FILE_SIZE);
    LoopbackServer srv;
    RangeServer range{srv, "/client.zip", file};
    std::vector<int> percents;
    std::vector<long long> received;
    Downloader downloader{[this](int value) { percents.push_back(value); }, FAST};

    void SetUp() override
    {
        // The byte progress callback is set here, since the constructor takes only the percent
        // callback.
        downloader.set_byte_progress([this](long long bytes, long long) { received.push_back(bytes); });
    }
};
