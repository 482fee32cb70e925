/*
 * Hands out source indexes in turn under a mutex, skipping any whose back_at_ time lies ahead of
 * the injected clock. set_aside moves a source's back_at_ forward by the rest period, and the
 * source is handed out again once the clock passes that time. Every source starts at
 * time_point::min(), so all are in use at first.
 */
#include "archive_sources.h"

#include "delivery_log.h"
#include "launcher_error.h"

#include <algorithm>

namespace {

// The largest size_t matches no real index, so _pick skips nothing and its fallback test avoid < n
// fails.
constexpr std::size_t NONE = static_cast<std::size_t>(-1);

} // namespace

ArchiveSources::ArchiveSources(std::vector<std::string> bases, std::chrono::milliseconds rest,
                               std::function<Clock::time_point()> now)
    : bases_(std::move(bases))
    , rest_(rest)
    , now_(std::move(now))
    , back_at_(bases_.size(), Clock::time_point::min())
{
    if (bases_.empty())
        throw LauncherError("No source to fetch archives from.");
}

std::size_t ArchiveSources::next()
{
    return _pick(NONE);
}

std::size_t ArchiveSources::next_except(std::size_t avoid)
{
    return _pick(avoid);
}

std::size_t ArchiveSources::_pick(std::size_t avoid)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    const std::size_t n = bases_.size();
    for (std::size_t k = 0; k < n; ++k) {
        // The search starts at turn_ and wraps: with three sources and turn_ 2 the order is 2, 0,
        // 1. The source after the one picked becomes the next start.
        const std::size_t source = (turn_ + k) % n;
        if (source != avoid && back_at_[source] <= now) {
            turn_ = (source + 1) % n;
            return source;
        }
    }
    // Every other source is out: the avoided one when it is in use, else whichever is back soonest.
    if (avoid < n && back_at_[avoid] <= now)
        return avoid;
    // All sources are resting here. min_element gives the first of equal earliest times, which may
    // be the avoided source.
    return static_cast<std::size_t>(std::min_element(back_at_.begin(), back_at_.end()) - back_at_.begin());
}

bool ArchiveSources::in_use(std::size_t source) const
{
    std::lock_guard lock(mutex_);
    return back_at_.at(source) <= now_();
}

void ArchiveSources::set_aside(std::size_t source, const std::string& why)
{
    // With one source nothing is recorded or logged, so it stays in use.
    if (bases_.size() < 2)
        return;
    {
        std::lock_guard lock(mutex_);
        back_at_.at(source) = now_() + rest_;
    }
    qCWarning(lcDelivery).noquote() << "Source" << QString::fromStdString(bases_[source]) << "set aside for"
                                    << rest_.count() / 1000 << "s:" << QString::fromStdString(why);
}

std::chrono::milliseconds ArchiveSources::read_timeout(std::chrono::milliseconds configured) const
{
    if (!has_mirrors())
        return configured;
    return std::min<std::chrono::milliseconds>(configured, MIRROR_READ_TIMEOUT);
}
