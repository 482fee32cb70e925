#pragma once

#include "loopback_server.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// Serves in-memory files on 127.0.0.1 as a static server does (ETag, single byte ranges, If-Range), and spoils a
// share of the answers for paths under the `faulty` prefixes: per request, drawn from a seeded generator, it drops
// the connection part-way, flips a byte, answers 500, ignores a Range, answers a Range with bytes from the wrong
// offset, or stalls longer than a client waits.
class ChaosServer {
public:
    enum class Fault { none, drop, flip, error500, ignore_range, wrong_offset, stall };

    ChaosServer(unsigned seed, std::vector<std::string> faulty, int fault_percent);

    std::string base_url() const { return server_.base_url(); }
    void put(const std::string& path, std::string body);
    void clear();
    // The stall of a stalled answer: longer than the client's read time-out.
    void set_stall(int ms) { stall_ms_ = ms; }
    void set_fault_percent(int percent);
    // Body bytes answered so far (ranges as asked), the manifest and other documents included.
    std::uint64_t bytes_answered() const;
    std::map<Fault, int> faults_served() const;
    int requests() const;

private:
    Fault _draw(const std::string& path);

    mutable std::mutex mutex_;
    std::mt19937 random_;
    std::vector<std::string> faulty_;
    int fault_percent_;
    int stall_ms_ = 3000;
    int version_ = 0;
    std::map<std::string, std::string> bodies_;
    std::map<Fault, int> served_;
    int requests_ = 0;
    std::uint64_t bytes_answered_ = 0;
    LoopbackServer server_; // last: stops before the maps its handler reads go away
};
