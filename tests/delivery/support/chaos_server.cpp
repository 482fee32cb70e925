/*
 * Runs an HTTP handler for every path that serves in-memory bodies with ETag, Range and If-Range,
 * spoiling some answers on purpose. Under mutex_ each request copies its body, builds an ETag from
 * version_ and the size, and draws a fault and a byte position from the shared generator, then
 * counts them. Outside the lock the handler picks the full body or a range, applies the fault, and
 * hands the bytes to a content provider. The provider streams them in 16 KiB writes and may cut
 * the connection or stall first. put and clear change the ETag of every path, so a client's
 * If-Range from before no longer matches.
 */
#include "chaos_server.h"

#include <algorithm>
#include <optional>

namespace {

constexpr std::size_t SEND_BLOCK = 16384;

// Both ends inclusive, as in a Content-Range header.
struct Span {
    long long first = 0;
    long long last = 0; // inclusive
};

// A single "bytes=" range against `size` bytes; nothing for anything else or an unsatisfiable one.
std::optional<Span> parse_range(const std::string& header, long long size)
{
    const std::string prefix = "bytes=";
    // Only the "bytes=" unit, only one range (no comma) and only a non-empty body.
    if (header.rfind(prefix, 0) != 0 || header.find(',') != std::string::npos || size == 0)
        return std::nullopt;
    const std::string span = header.substr(prefix.size());
    const auto dash = span.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    try {
        const std::string from = span.substr(0, dash);
        const std::string to = span.substr(dash + 1);
        if (from.empty())
            return Span{std::max(0LL, size - std::stoll(to)), size - 1};
        const long long first = std::stoll(from);
        // Open end runs to the last byte, and an end past the body is clamped: size 100 with "10-"
        // or "10-500" gives 10..99.
        const long long last = to.empty() ? size - 1 : std::min(size - 1, std::stoll(to));
        // An unsatisfiable range returns nothing, so the caller answers 200 with the whole body.
        if (first >= size || last < first)
            return std::nullopt;
        return Span{first, last};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

ChaosServer::ChaosServer(unsigned seed, std::vector<std::string> faulty, int fault_percent)
    : random_(seed)
    , faulty_(std::move(faulty))
    , fault_percent_(fault_percent)
{
    // The pattern matches every GET path; unknown paths get 404 below.
    server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        std::string etag;
        Fault fault = Fault::none;
        std::size_t fault_at = 0;
        int stall_ms = 0;
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            const auto found = bodies_.find(request.path);
            if (found == bodies_.end()) {
                response.status = 404;
                return;
            }
            body = found->second;
            etag = "\"" + std::to_string(version_) + "-" + std::to_string(body.size()) + "\"";
            fault = _draw(request.path);
            // Position for a flip, cut or shift; drawn from the same generator as the fault, under
            // the same lock.
            fault_at = body.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, body.size() - 1)(random_);
            stall_ms = stall_ms_;
            // Counted as drawn, so a wrong_offset later turned into a flip still counts as
            // wrong_offset.
            ++served_[fault];
        }
        // A 500 goes out before ETag and Accept-Ranges are set.
        if (fault == Fault::error500) {
            response.status = 500;
            response.set_content("chaos", "text/plain");
            return;
        }
        response.set_header("ETag", etag);
        response.set_header("Accept-Ranges", "bytes");
        const auto size = static_cast<long long>(body.size());
        // A stale If-Range or an ignore_range fault gives the full body with 200.
        const bool range_wanted = request.has_header("Range") && fault != Fault::ignore_range &&
                                  (!request.has_header("If-Range") || request.get_header_value("If-Range") == etag);
        const std::optional<Span> span =
            range_wanted ? parse_range(request.get_header_value("Range"), size) : std::nullopt;
        std::size_t offset = 0;
        std::size_t length = body.size();
        if (span) {
            response.status = 206;
            offset = static_cast<std::size_t>(span->first);
            length = static_cast<std::size_t>(span->last - span->first + 1);
            response.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                     std::to_string(span->last) + "/" + std::to_string(size));
            if (fault == Fault::wrong_offset) {
                // Shifts 1 to 4096 bytes forward, clamped so the range still fits. If clamping
                // lands on the asked offset, the bytes come from 0 instead. For example, body
                // 10000, range 5000-9999, fault_at 10: shifted 5011, clamped to 5000, equal to
                // first, so bytes 0-4999 are sent as 5000-9999.
                const std::size_t shifted = offset + 1 + fault_at % 4096;
                offset = std::min(shifted, body.size() - std::min(length, body.size()));
                if (offset == static_cast<std::size_t>(span->first))
                    offset = 0;
            }
        } else if (fault == Fault::wrong_offset) {
            fault = Fault::flip; // no range to misplace: spoil the bytes instead
        }
        {
            std::lock_guard lock(mutex_);
            // Counts the length promised, even when a drop or stall later cuts it short.
            bytes_answered_ += length;
        }
        std::string sent = body.substr(std::min(offset, body.size()), length);
        // Pads with zero bytes if fewer than length bytes remain after offset.
        sent.resize(length, '\0');
        if (fault == Fault::flip && !sent.empty())
            sent[fault_at % sent.size()] ^= 0x20;
        // The cut lies in 0..length; at length, a drop or stall sends the whole body, as if no
        // fault had been drawn.
        const std::size_t cut = fault == Fault::drop || fault == Fault::stall ? fault_at % (length + 1) : length;
        // Without a length given to cpp-httplib it sends the body as it is, rather than applying Range a second
        // time to what is already the range.
        response.set_header("Content-Length", std::to_string(length));
        response.set_content_provider("application/octet-stream", [this, sent = std::move(sent), cut, fault,
                                                                   stall_ms](size_t at, httplib::DataSink& sink) {
            if (at >= sent.size()) {
                sink.done();
                return true;
            }
            // Returning false makes cpp-httplib end the connection; a stall sleeps first, and
            // server_.stall returns early once the server is stopping.
            if (at >= cut) {
                if (fault == Fault::stall)
                    server_.stall(stall_ms);
                return false;
            }
            const std::size_t take = std::min({SEND_BLOCK, cut - at, sent.size() - at});
            // Stops writing once the server is shutting down, so the destructor is not held up by
            // a large body.
            return !server_.stopping() && sink.write(sent.data() + at, take);
        });
    });
}

// Called with mutex_ held, since random_ is shared by all handler threads.
ChaosServer::Fault ChaosServer::_draw(const std::string& path)
{
    const bool faulty = std::any_of(faulty_.begin(), faulty_.end(),
                                    [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; });
    // Only paths starting with a faulty prefix, and then fault_percent_ of them on average.
    if (!faulty || std::uniform_int_distribution<int>(1, 100)(random_) > fault_percent_)
        return Fault::none;
    // Values 1 to 6 map to drop through stall; 0 (none) is never drawn here.
    return static_cast<Fault>(std::uniform_int_distribution<int>(1, 6)(random_));
}

void ChaosServer::put(const std::string& path, std::string body)
{
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
    // The ETag carries version_, so this changes the ETag of every path, not only this one.
    ++version_;
}

void ChaosServer::clear()
{
    std::lock_guard lock(mutex_);
    bodies_.clear();
    ++version_;
}

std::map<ChaosServer::Fault, int> ChaosServer::faults_served() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock.
    return served_;
}

void ChaosServer::set_fault_percent(int percent)
{
    std::lock_guard lock(mutex_);
    fault_percent_ = percent;
}

std::uint64_t ChaosServer::bytes_answered() const
{
    std::lock_guard lock(mutex_);
    return bytes_answered_;
}

int ChaosServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}
