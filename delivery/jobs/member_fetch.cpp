#include "member_fetch.h"

#include "archive_sources.h"
#include "delivery_log.h"
#include "downloader.h"
#include "file_commit.h"
#include "kept_members.h"
#include "launcher_error.h"
#include "range_fetch.h"
#include "sha256.h"
#include "staged_member.h"
#include "whole_archive_members.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace {

constexpr std::size_t BLOCK_SIZE = 262144;

// How the server answered a request for bytes of the archive: the range as asked, or, ignoring Range, the whole
// archive (not read: it comes again through the downloader).
enum class RangeAnswer { served, ignored };

// The archive on the server is not the one the fetch began with, or not the one its index describes: asking again
// gives the same answer.
class ArchiveDiffers : public LauncherError {
public:
    using LauncherError::LauncherError;
};

// Wait after the k-th failed request for a span that brought no member: k times this.
constexpr std::chrono::milliseconds RETRY_UNIT{250};

// The first answer's validator and size, which every later answer must repeat.
struct ArchiveIdentity {
    std::string validator;
    long long total = -1;
    bool known = false;
};

// Bytes [from, to) of the archive, fewer when it ends sooner; ignored when the server answered with the whole
// archive although no If-Range was sent. With mirrors (options.sources), a source that fails or stalls is set aside
// and the rest of the range comes from the next one; the sources whose bytes a member's check refused are set aside
// before the refusal goes on, so that the next try takes the members from the others.
struct ArchiveRanges {
    const std::string& url;
    const MemberFetchOptions& options;
    // Per source: validators differ between servers.
    std::map<std::size_t, ArchiveIdentity> identities;
    long long received = 0;

    RangeAnswer fetch(std::uint64_t from, std::uint64_t to,
                      const std::function<void(const char*, std::size_t)>& consume)
    {
        ArchiveSources* sources = options.sources;
        if (!sources || !sources->has_mirrors())
            return _fetch_from(0, url, from, to, consume);
        std::uint64_t at = from;
        std::vector<std::size_t> senders;
        std::size_t source = sources->next();
        const int limit = DOWNLOAD_ATTEMPTS * static_cast<int>(sources->size());
        for (int failures = 0;;) {
            const std::string source_url = sources->url(source, options.path);
            bool refused = false;
            const auto counted = [&](const char* data, std::size_t size) {
                if (senders.empty() || senders.back() != source)
                    senders.push_back(source);
                try {
                    consume(data, size);
                } catch (const TransferRefused&) {
                    refused = true;
                    throw;
                }
                at += size;
            };
            try {
                const RangeAnswer answer = _fetch_from(source, source_url, at, to, counted);
                // Only the server's own whole archive stands in for ranges; a mirror must answer them.
                if (answer == RangeAnswer::served || (source == 0 && at == from))
                    return answer;
                throw LauncherError("The mirror does not answer range requests: " + source_url);
            } catch (const JobStopped&) {
                throw;
            } catch (const DiskFull&) {
                throw; // the disk, not the source: another source fills it as well
            } catch (const TransferRefused& refusal) {
                if (refused) {
                    for (const std::size_t sender : senders)
                        sources->set_aside(sender, refusal.what());
                }
                throw;
            } catch (const std::exception& error) {
                throw_if_stopped(options.timeouts.stop);
                sources->set_aside(source, error.what());
                if (++failures >= limit)
                    throw;
                source = sources->next_except(source);
                qCInfo(lcDelivery).noquote()
                    << "Going on at" << QString::fromStdString(sources->base(source)) << "from byte" << at;
            }
        }
    }

private:
    struct Ignored {};

    [[noreturn]] void _changed(const std::string& source_url) const
    {
        throw ArchiveDiffers("The archive changed on the server during the repair: " + source_url);
    }

    RangeAnswer _fetch_from(std::size_t source, const std::string& source_url, std::uint64_t from, std::uint64_t to,
                            const std::function<void(const char*, std::size_t)>& consume)
    {
        throw_if_stopped(options.timeouts.stop);
        ArchiveIdentity& identity = identities[source];
        std::vector<std::string> headers = {"Range: bytes=" + std::to_string(from) + "-" + std::to_string(to - 1)};
        if (!identity.validator.empty())
            headers.push_back("If-Range: " + identity.validator);
        HttpTimeouts timeouts = options.timeouts;
        if (options.sources)
            timeouts.read = options.sources->read_timeout(timeouts.read);
        RangeAnswer answer = RangeAnswer::served;
        long long wanted = 0;
        long long got = 0;
        const QString url_text = QString::fromStdString(source_url);
        const QString range_text = QString::fromStdString(headers.front());
        try {
            http_get_stream(
                source_url, timeouts,
                [&](const HttpHead& head) { wanted = _check_head(head, identity, source_url, from, to); },
                [&](const char* data, std::size_t size) {
                    throw_if_stopped(options.timeouts.stop);
                    if (static_cast<long long>(size) > wanted - got)
                        throw LauncherError("The server sent more than the range asked of " + source_url);
                    got += static_cast<long long>(size);
                    received += static_cast<long long>(size);
                    consume(data, size);
                },
                BLOCK_SIZE, headers);
        } catch (const Ignored&) {
            answer = RangeAnswer::ignored;
        } catch (const std::exception& error) {
            qCWarning(lcDelivery).noquote() << "GET" << url_text << range_text << "failed:" << error.what();
            throw;
        }
        if (answer == RangeAnswer::ignored) {
            qCInfo(lcDelivery).noquote() << "GET" << url_text << range_text << "answered with the whole archive";
            return answer;
        }
        if (got != wanted) {
            qCWarning(lcDelivery).noquote()
                << "GET" << url_text << range_text << "cut after" << got << "of" << wanted << "bytes";
            throw LauncherError("The server sent less than the range asked of " + source_url);
        }
        qCInfo(lcDelivery).noquote() << "GET" << url_text << range_text << "status 206," << got << "bytes";
        return answer;
    }

    long long _check_head(const HttpHead& head, ArchiveIdentity& identity, const std::string& source_url,
                          std::uint64_t from, std::uint64_t to)
    {
        if (head.status == 416)
            throw ArchiveDiffers("The archive on the server is shorter than its index says: " + source_url);
        if (head.status >= 400 && head.status <= 599)
            throw LauncherError("HTTP Error " + std::to_string(head.status) + " for " + source_url);
        if (head.status != 206) {
            if (!identity.validator.empty())
                _changed(source_url);
            throw Ignored();
        }
        const std::optional<ContentRange> range = parse_content_range(head.content_range);
        if (!range || range->total < 0)
            throw LauncherError("The server answered another range than asked of " + source_url);
        const std::string validator = validator_of(head);
        if (identity.known && (validator != identity.validator || range->total != identity.total))
            _changed(source_url);
        if (options.archive_size != 0 && static_cast<std::uint64_t>(range->total) != options.archive_size)
            throw ArchiveDiffers("The archive on the server is not the one its index describes: " + source_url);
        identity = {validator, range->total, true};
        const long long end = std::min(static_cast<long long>(to), range->total);
        if (range->first != static_cast<long long>(from) || range->last != end - 1)
            throw LauncherError("The server answered another range than asked of " + source_url);
        const long long wanted = end - range->first;
        if (head.content_length && *head.content_length != std::to_string(wanted))
            throw LauncherError("The server sent more than the range asked of " + source_url);
        return wanted;
    }
};

// Members by offset, cut into runs whose gaps are under MEMBER_MERGE_GAP.
struct Span {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::vector<std::size_t> members;
};

std::vector<Span> spans_of(const std::vector<std::size_t>& order, const std::vector<std::uint64_t>& starts,
                           const std::vector<std::uint64_t>& lengths)
{
    std::vector<Span> spans;
    for (const std::size_t i : order) {
        const std::uint64_t end = starts[i] + lengths[i];
        if (!spans.empty() && starts[i] <= spans.back().to + MEMBER_MERGE_GAP) {
            spans.back().to = std::max(spans.back().to, end);
            spans.back().members.push_back(i);
        } else {
            spans.push_back({starts[i], end, {i}});
        }
    }
    return spans;
}

class MemberFetch {
public:
    MemberFetch(const std::string& url, const std::vector<MemberToFetch>& members, const MemberFetchOptions& options)
        : url_(url)
        , members_(members)
        , options_(options)
        , ranges_{url, options, {}, 0}
        , kept_(options.root)
        , lengths_(members.size())
        , scratch_(members.size())
    {
        for (std::size_t i = 0; i < members.size(); ++i)
            order_.push_back(i);
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return members[a].member.offset < members[b].member.offset;
        });
    }

    FetchReport run()
    {
        if (members_.empty() && !options_.before_commit)
            return report_;
        if (_in_one_commit([this](FileCommit& commit) { return _read_members(commit); }) == RangeAnswer::ignored) {
            if (options_.keep_only)
                throw LauncherError("The server does not answer range requests for " + url_ + ".");
            // The server ignores Range: everything staged so far went with that commit, including members from
            // ranges it did answer, so the whole archive brings every member.
            // Scratch members are a planned update's patches, worth fetching only by ranges: the next try
            // finds the server's answer and takes the whole archive instead.
            if (std::any_of(members_.begin(), members_.end(), [](const MemberToFetch& m) { return m.scratch; }))
                throw LauncherError("The server stopped answering range requests for " + url_ + ". Try again.");
            _in_one_commit([this](FileCommit& commit) {
                report_.bytes_downloaded += stage_members_from_whole_archive(url_, _by_offset(), options_, commit);
                return RangeAnswer::served;
            });
        }
        report_.files_replaced = options_.keep_only ? 0 : static_cast<int>(members_.size());
        return report_;
    }

private:
    // Stages with a commit of its own and swaps it in, unless the server ignored Range or the members are only kept.
    RangeAnswer _in_one_commit(const std::function<RangeAnswer(FileCommit&)>& stage)
    {
        FileCommit commit(options_.root);
        const RangeAnswer answer = stage(commit);
        if (answer == RangeAnswer::ignored || options_.keep_only)
            return answer;
        throw_if_stopped(options_.timeouts.stop);
        if (options_.before_commit)
            options_.before_commit(commit, scratch_);
        throw_if_stopped(options_.timeouts.stop);
        commit.commit();
        for (const MemberToFetch& member : members_)
            kept_.forget(member.member.sha256);
        return answer;
    }

    // Stages every member's file in the order given (the caller's order is the order of the swap) and fills those
    // a job before kept; returns which are still to fetch.
    std::vector<std::size_t> _stage_all(FileCommit& commit, std::vector<std::filesystem::path>& staged)
    {
        std::set<std::string> placed;
        std::vector<bool> fetch(members_.size(), false);
        for (std::size_t i = 0; i < members_.size(); ++i) {
            const IndexedMember& member = members_[i].member;
            staged[i] = members_[i].scratch ? commit.scratch() : commit.stage(members_[i].target);
            if (members_[i].scratch)
                scratch_[i] = staged[i];
            // A second file of the same bytes gets a copy: two installed files must never share one inode.
            const bool first = placed.insert(member.sha256).second;
            if (!member.sha256.empty() &&
                kept_.place(member.size, member.sha256, staged[i], options_.timeouts.stop, first)) {
                report_.bytes_kept += static_cast<long long>(member.length);
                continue;
            }
            fetch[i] = true;
        }
        std::vector<std::size_t> ordered;
        for (const std::size_t i : order_) {
            if (fetch[i])
                ordered.push_back(i);
        }
        return ordered;
    }

    RangeAnswer _read_members(FileCommit& commit)
    {
        std::vector<std::filesystem::path> staged(members_.size());
        const std::vector<std::size_t> to_fetch = _stage_all(commit, staged);
        if (report_.bytes_kept > 0)
            qCInfo(lcDelivery) << "Took" << report_.bytes_kept << "bytes of" << url_.c_str() << "from kept members";
        std::vector<std::uint64_t> starts(members_.size());
        for (std::size_t i = 0; i < members_.size(); ++i) {
            starts[i] = members_[i].member.offset;
            lengths_[i] = members_[i].member.length;
        }
        const std::vector<Span> spans = spans_of(to_fetch, starts, lengths_);
        long long total = 0;
        for (const Span& span : spans)
            total += static_cast<long long>(span.to - span.from);
        const long long before = ranges_.received;
        const auto progress = [&] { _progress(ranges_.received - before, total); };
        for (const Span& span : spans) {
            // A failed request is asked again from the first member it did not bring; members it brought are kept.
            std::size_t next = 0;
            for (int fruitless = 0;;) {
                const std::size_t was = next;
                try {
                    if (_read_span(span, next, staged, starts, progress) == RangeAnswer::ignored)
                        return RangeAnswer::ignored;
                    break;
                } catch (const JobStopped&) {
                    throw;
                } catch (const ArchiveDiffers&) {
                    throw;
                } catch (const DiskFull&) {
                    throw;
                } catch (const LauncherError& error) {
                    fruitless = next > was ? 1 : fruitless + 1;
                    if (fruitless >= DOWNLOAD_ATTEMPTS)
                        throw;
                    qCInfo(lcDelivery) << "Asking" << url_.c_str() << "again from member" << next
                                       << "of the span:" << error.what();
                    wait_unless_stopped(options_.timeouts.stop, RETRY_UNIT * fruitless);
                    throw_if_stopped(options_.timeouts.stop);
                }
            }
            report_.bytes_downloaded = ranges_.received;
        }
        if (spans.empty())
            _progress(0, 0);
        return RangeAnswer::served;
    }

    // Reads the span's members from span.members[next] on, advancing `next` past each one read whole and kept.
    RangeAnswer _read_span(const Span& span, std::size_t& next, const std::vector<std::filesystem::path>& staged,
                           const std::vector<std::uint64_t>& starts, const std::function<void()>& progress)
    {
        std::vector<std::unique_ptr<StagedMember>> readers(span.members.size());
        for (std::size_t k = next; k < span.members.size(); ++k) {
            const std::size_t i = span.members[k];
            readers[k] = std::make_unique<StagedMember>(expected_member(members_[i].member), "its index", staged[i]);
        }
        const auto finish = [&](std::size_t k) {
            readers[k]->finish();
            readers[k].reset();
            const std::size_t i = span.members[k];
            kept_.keep(staged[i], members_[i].member.sha256);
            next = k + 1;
        };
        const std::uint64_t from = starts[span.members[next]];
        std::uint64_t position = from;
        const auto consume = [&](const char* data, std::size_t size) {
            const std::uint64_t end = position + size;
            for (std::size_t k = next; k < readers.size(); ++k) {
                const std::size_t i = span.members[k];
                const std::uint64_t first = std::max(position, starts[i]);
                const std::uint64_t last = std::min(end, starts[i] + lengths_[i]);
                if (starts[i] >= end)
                    break;
                if (first < last)
                    readers[k]->feed(data + (first - position), static_cast<std::size_t>(last - first));
                if (last == starts[i] + lengths_[i] && k == next && readers[k])
                    finish(k);
            }
            position = end;
            progress();
        };
        if (ranges_.fetch(from, span.to, consume) == RangeAnswer::ignored)
            return RangeAnswer::ignored;
        for (std::size_t k = next; k < readers.size(); ++k) {
            if (readers[k])
                finish(k);
        }
        return RangeAnswer::served;
    }

    std::vector<MemberToFetch> _by_offset() const
    {
        std::vector<MemberToFetch> members;
        for (const std::size_t i : order_)
            members.push_back(members_[i]);
        return members;
    }

    void _progress(long long received, long long total) const
    {
        if (options_.progress)
            options_.progress(received, total);
    }

    const std::string& url_;
    const std::vector<MemberToFetch>& members_;
    const MemberFetchOptions& options_;
    ArchiveRanges ranges_;
    KeptMembers kept_;
    std::vector<std::size_t> order_;
    std::vector<std::uint64_t> lengths_;
    std::vector<std::filesystem::path> scratch_;
    FetchReport report_;
};

} // namespace

std::vector<std::uint64_t> staging_room(const std::vector<MemberToFetch>& members, const KeptMembers& kept, bool links)
{
    std::vector<std::uint64_t> room;
    std::set<std::string> placed;
    std::set<std::string> kept_now;
    for (const MemberToFetch& fetch : members) {
        const IndexedMember& member = fetch.member;
        // As _stage_all and keep() go: a second file of the same bytes is a copy, a digest is kept once.
        const bool first = placed.insert(member.sha256).second;
        if (!member.sha256.empty() && kept.holds(member.size, member.sha256)) {
            room.push_back(first && links ? 0 : member.size);
            continue;
        }
        const bool copy_kept = !links && is_sha256_hex(member.sha256) && kept_now.insert(member.sha256).second;
        // Doubled past what can be counted, it is too large for any disk all the same.
        room.push_back(!copy_kept ? member.size : member.size > UINT64_MAX / 2 ? UINT64_MAX : 2 * member.size);
    }
    return room;
}

FetchReport fetch_members(const std::string& archive_url, const std::vector<MemberToFetch>& members,
                          const MemberFetchOptions& options)
{
    for (std::size_t run = 1;; ++run) {
        try {
            return MemberFetch(archive_url, members, options).run();
        } catch (const TransferRefused& refusal) {
            // A member's check refused a source's bytes: that source rests, and the members come from the others.
            if (!options.sources || !options.sources->has_mirrors() || run >= options.sources->size())
                throw;
            qCWarning(lcDelivery).noquote()
                << "Fetching the members of" << QString::fromStdString(archive_url) << "again after:" << refusal.what();
        }
    }
}
