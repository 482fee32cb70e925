/*
 * Asks a server for one byte range and keeps the body only when the answer is a 206 whose
 * Content-Range covers exactly what was asked. fetch_tail and fetch_range turn their arguments
 * into an Asked (header text, start, length) for fetch. fetch checks the head in one callback and
 * appends the body in another, bounded by the length the head promised. A head that is not the
 * asked range throws NotHonoured, which fetch catches, so the body is never read and the caller
 * gets honoured = false. Other failures and short bodies are logged and thrown on. serves_ranges
 * is a one-byte fetch_range.
 */
#include "range_fetch.h"

#include "delivery_log.h"
#include "launcher_error.h"

#include <algorithm>
#include <cctype>

namespace {

// Ends a transfer at its head when the answer is not the range asked for.
struct NotHonoured {};

// Empty text is refused, and at most 18 digits are allowed, so a later std::stoll can neither
// throw nor overflow.
bool digits_only(const std::string& text)
{
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string without_unit(const std::string& value)
{
    const std::string unit = "bytes ";
    return value.rfind(unit, 0) == 0 ? value.substr(unit.size()) : std::string();
}

struct Asked {
    std::string header;
    long long from = -1; // -1 for a suffix range
    long long length = 0;
};

// Suffix case: asking 100 bytes of a 1000-byte file must give 900-999, and of a 60-byte file 0-59.
// A suffix answer with an unknown total ("*") never matches.
bool matches(const Asked& asked, const ContentRange& range)
{
    if (asked.from < 0)
        return range.total >= 0 && range.last == range.total - 1 &&
               range.first == std::max(0LL, range.total - asked.length);
    // The end is clipped to a known total. For from 10, length 100 and total 50, end is 50 and
    // last must be 49; with an unknown total the full length is expected.
    const long long end =
        range.total >= 0 ? std::min(asked.from + asked.length, range.total) : asked.from + asked.length;
    return range.first == asked.from && range.last >= range.first && range.last == end - 1;
}

RangeReply fetch(const std::string& url, const Asked& asked, const std::string& validator, const HttpTimeouts& timeouts)
{
    std::vector<std::string> headers = {"Range: " + asked.header};
    // With If-Range, a server whose file no longer has this validator answers 200, which the head
    // check below turns into NotHonoured.
    if (!validator.empty())
        headers.push_back("If-Range: " + validator);
    RangeReply reply;
    // Set by the head callback; the body callback measures each block against it.
    long long wanted = 0;
    const auto too_long = [&] { return LauncherError("The server sent more than the range asked of " + url); };
    try {
        // The buffer size passed is the asked length held between 16 KiB and 256 KiB.
        http_get_stream(
            url, timeouts,
            [&](const HttpHead& head) {
                if (head.status == 416) {
                    reply.total = unsatisfied_range_total(head.content_range);
                    throw NotHonoured();
                }
                if (head.status >= 400 && head.status <= 599)
                    throw LauncherError("HTTP Error " + std::to_string(head.status) + " for " + url);
                // Kept before the range check, so a refused answer still reports its validator.
                reply.validator = validator_of(head);
                const std::optional<ContentRange> range = parse_content_range(head.content_range);
                if (head.status != 206 || !range || !matches(asked, *range))
                    throw NotHonoured();
                reply.offset = range->first;
                reply.total = range->total;
                wanted = range->last - range->first + 1;
                const std::string length = head.content_length.value_or(std::string());
                // A Content-Length that is unreadable or differs from the range length fails the
                // attempt before any body arrives.
                if (!length.empty() && (!digits_only(length) || std::stoll(length) != wanted))
                    throw too_long();
                reply.honoured = true;
            },
            [&](const char* data, std::size_t size) {
                // Written as a subtraction, so each block must fit in what is still owed and the
                // sum is never formed.
                if (static_cast<long long>(size) > wanted - static_cast<long long>(reply.bytes.size()))
                    throw too_long();
                reply.bytes.append(data, size);
            },
            static_cast<std::size_t>(std::clamp<long long>(asked.length, 16384, 262144)), headers);
    } catch (const NotHonoured&) {
        qCInfo(lcDelivery).noquote() << "GET" << QString::fromStdString(url) << QString::fromStdString(asked.header)
                                     << "not served as a range";
        reply.honoured = false;
        // No partial body is returned from a dropped transfer; offset, total and validator keep
        // whatever the head set.
        reply.bytes.clear();
        return reply;
    } catch (const std::exception& error) {
        qCWarning(lcDelivery).noquote() << "GET" << QString::fromStdString(url) << QString::fromStdString(asked.header)
                                        << "failed:" << error.what();
        // LauncherError for status and length, and transport errors, reach the caller after
        // logging.
        throw;
    }
    // The connection ended before the promised length.
    if (static_cast<long long>(reply.bytes.size()) != wanted) {
        qCWarning(lcDelivery).noquote() << "GET" << QString::fromStdString(url) << QString::fromStdString(asked.header)
                                        << "cut after" << reply.bytes.size() << "of" << wanted << "bytes";
        throw LauncherError("The server sent less than the range asked of " + url);
    }
    qCInfo(lcDelivery).noquote() << "GET" << QString::fromStdString(url) << QString::fromStdString(asked.header)
                                 << "status 206," << reply.bytes.size() << "bytes of" << reply.total;
    return reply;
}

} // namespace

long long unsatisfied_range_total(const std::string& value)
{
    const std::string span = without_unit(value);
    if (span.rfind("*/", 0) != 0 || !digits_only(span.substr(2)))
        return -1;
    return std::stoll(span.substr(2));
}

std::string validator_of(const HttpHead& head)
{
    // If-Range compares strongly, so a weak ETag is passed over for Last-Modified, which may be
    // "".
    if (!head.etag.empty() && head.etag.rfind("W/", 0) != 0)
        return head.etag;
    return head.last_modified;
}

RangeReply fetch_tail(const std::string& url, long long length, const HttpTimeouts& timeouts)
{
    if (length <= 0)
        throw LauncherError("An empty range cannot be asked of " + url);
    // from = -1 makes matches check a suffix answer. No validator is sent.
    return fetch(url, {"bytes=-" + std::to_string(length), -1, length}, {}, timeouts);
}

RangeReply fetch_range(const std::string& url, long long from, long long to, const std::string& validator,
                       const HttpTimeouts& timeouts)
{
    if (from < 0 || to <= from)
        throw LauncherError("An empty range cannot be asked of " + url);
    // The half-open [from, to) becomes an inclusive header: from 0, to 10 gives "bytes=0-9" and
    // length 10.
    return fetch(url, {"bytes=" + std::to_string(from) + "-" + std::to_string(to - 1), from, to - from}, validator,
                 timeouts);
}

bool serves_ranges(const std::string& url, const HttpTimeouts& timeouts)
{
    // Asks for byte 0 alone, with no If-Range.
    return fetch_range(url, 0, 1, std::string(), timeouts).honoured;
}
