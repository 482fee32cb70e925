#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// How long a source that failed, stalled or sent bytes that failed a check stays out of use.
inline constexpr std::chrono::seconds SOURCE_REST{60};
// With mirrors to go to, a source that sends nothing for this long is left for the next one.
inline constexpr std::chrono::seconds MIRROR_READ_TIMEOUT{10};

// Where one job fetches archives from: the server that answered first, then the manifest's mirrors, all serving
// the same paths. Sources are handed out in turn, skipping those set aside. Nothing here is trusted: the callers
// check every byte against the manifest and the index. Safe to share between threads.
class ArchiveSources {
public:
    using Clock = std::chrono::steady_clock;

    explicit ArchiveSources(std::vector<std::string> bases, std::chrono::milliseconds rest = SOURCE_REST,
                            std::function<Clock::time_point()> now = &Clock::now);

    std::size_t size() const { return bases_.size(); }
    bool has_mirrors() const { return bases_.size() > 1; }
    const std::string& base(std::size_t source) const { return bases_.at(source); }
    // The archive path (beginning with '/') at `source`.
    std::string url(std::size_t source, const std::string& path) const { return base(source) + path; }

    // The next source in turn that is in use; when all are set aside, the one back soonest.
    std::size_t next();
    // As next(), but `avoid` only when no other source is in use.
    std::size_t next_except(std::size_t avoid);
    bool in_use(std::size_t source) const;
    // Out of use for the rest period; logged with `why`. A single source is never set aside: there is no other.
    void set_aside(std::size_t source, const std::string& why);

    // The read time-out for a transfer: with mirrors, no longer than MIRROR_READ_TIMEOUT.
    std::chrono::milliseconds read_timeout(std::chrono::milliseconds configured) const;

private:
    std::size_t _pick(std::size_t avoid);

    std::vector<std::string> bases_;
    std::chrono::milliseconds rest_;
    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> back_at_; // when each set-aside source is in use again
    std::size_t turn_ = 0;
};
