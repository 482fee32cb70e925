/*
 * Serves one in-memory file through a LoopbackServer handler in two steps. Under the mutex,
 * _answer decides the status, headers, body and fault for a request. Then _send hands that result
 * to cpp-httplib through a content provider, which writes the body in blocks and stops or pauses
 * at the fault's marks. All settings and the request log share one mutex, so a test thread can
 * change them while requests are running. Requests are numbered by their position in the log, and
 * that number is how per-request faults and content changes find them.
 */
#include "range_server.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>

namespace {

// The largest piece handed to the sink in one provider call. A cut or stall mark shortens a block
// so that it ends exactly at the mark.
constexpr std::size_t SEND_BLOCK = 16384;

struct ByteRange {
    long long first = 0;
    long long last = 0; // inclusive
    bool satisfiable = true;
};

bool all_digits(const std::string& text)
{
    // Allowing at most 18 digits keeps std::stoll from overflowing, since 999999999999999999 is
    // below 2^63.
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// One range of a "bytes=" header against a file of `size` bytes; nothing when the header asks for anything else.
std::optional<ByteRange> parse_range(const std::string& header, long long size)
{
    const std::string prefix = "bytes=";
    // A comma means several ranges. Returning nothing here makes the caller send the whole file
    // with 200.
    if (header.rfind(prefix, 0) != 0 || header.find(',') != std::string::npos)
        return std::nullopt;
    const std::string span = header.substr(prefix.size());
    const auto dash = span.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const std::string from = span.substr(0, dash);
    const std::string to = span.substr(dash + 1);
    ByteRange range;
    // Suffix form "-N" asks for the last N bytes: "bytes=-500" on 1000 bytes gives 500..999, and
    // asking for more than the size gives the whole file. "-0" or an empty file is unsatisfiable
    // and ends in 416.
    if (from.empty()) {
        if (!all_digits(to))
            return std::nullopt;
        const long long length = std::stoll(to);
        range.first = std::max(0LL, size - length);
        range.last = size - 1;
        range.satisfiable = length > 0 && size > 0;
        return range;
    }
    if (!all_digits(from) || (!to.empty() && !all_digits(to)))
        return std::nullopt;
    range.first = std::stoll(from);
    // An open end, or an end past the file, runs to the last byte: "bytes=500-99999" on 1000 bytes
    // gives 500..999.
    range.last = to.empty() ? size - 1 : std::min(size - 1, std::stoll(to));
    if (range.last < range.first && !to.empty() && std::stoll(to) < range.first)
        return std::nullopt;
    range.satisfiable = range.first < size;
    return range;
}

// Both validators depend only on the content version, plus the size for the ETag. Each change
// therefore gives new ones, and the same state always gives the same text.
std::string etag_of(int version, std::size_t size)
{
    char text[64];
    std::snprintf(text, sizeof(text), "\"%x-%zx\"", 0x674c3000 + version, size);
    return text;
}

std::string http_date(int version)
{
    char text[64];
    // The version supplies the minutes and seconds, so dates repeat after 3600 versions.
    std::snprintf(text, sizeof(text), "Tue, 01 Dec 2026 10:%02d:%02d GMT", (version / 60) % 60, version % 60);
    return text;
}

} // namespace

RangeServer::RangeServer(LoopbackServer& server, const std::string& path, std::string content)
    : server_(server)
    , path_(path)
    , content_(std::move(content))
{
    // cpp-httplib takes the path as a regular expression, so every metacharacter gets a backslash:
    // "/file.bin" becomes "/file\.bin" and matches only itself.
    const std::string pattern = std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    // The handler keeps `this`, so the RangeServer has to outlive any request the server may still
    // dispatch to it.
    server_.server().Get(pattern, [this](const httplib::Request& request, httplib::Response& response) {
        _send(_answer(request), response);
    });
}

std::string RangeServer::url() const
{
    return server_.base_url() + path_;
}

std::string RangeServer::content() const
{
    std::lock_guard lock(mutex_);
    return content_;
}

std::string RangeServer::etag() const
{
    std::lock_guard lock(mutex_);
    return etag_of(version_, content_.size());
}

std::string RangeServer::last_modified() const
{
    std::lock_guard lock(mutex_);
    return http_date(version_);
}

std::vector<RangeServer::Seen> RangeServer::requests() const
{
    std::lock_guard lock(mutex_);
    return seen_;
}

void RangeServer::change(std::string content)
{
    std::lock_guard lock(mutex_);
    _set_content(std::move(content));
}

void RangeServer::change_after(int request, std::string content)
{
    std::lock_guard lock(mutex_);
    // A second call for the same request number replaces the content given earlier.
    changes_[request] = std::move(content);
}

void RangeServer::send_validators(bool etag, bool last_modified)
{
    std::lock_guard lock(mutex_);
    etag_on_ = etag;
    last_modified_on_ = last_modified;
}

void RangeServer::ignore_range(bool ignore)
{
    std::lock_guard lock(mutex_);
    ignore_range_ = ignore;
}

void RangeServer::ignore_range_from(int request)
{
    std::lock_guard lock(mutex_);
    ignore_range_from_ = request;
}

void RangeServer::shift_ranges(long long shift)
{
    std::lock_guard lock(mutex_);
    shift_ = shift;
}

void RangeServer::omit_length(bool omit)
{
    std::lock_guard lock(mutex_);
    omit_length_ = omit;
}

void RangeServer::cut(int request, std::size_t after)
{
    std::lock_guard lock(mutex_);
    // cut and stall for the same number fill one Fault, so both can apply to one request.
    faults_[request].cut_after = after;
}

void RangeServer::cut_without_length(int request, std::size_t after)
{
    std::lock_guard lock(mutex_);
    faults_[request].cut_after = after;
    faults_[request].without_length = true;
}

void RangeServer::stall(int request, std::size_t after, std::chrono::milliseconds pause)
{
    std::lock_guard lock(mutex_);
    faults_[request].stall_after = after;
    faults_[request].pause = pause;
}

void RangeServer::_set_content(std::string content)
{
    content_ = std::move(content);
    // Bumping the version is what changes the ETag and Last-Modified along with the bytes.
    ++version_;
}

RangeServer::Fault RangeServer::_fault_for(int request) const
{
    // A request's own fault replaces the EVERY_REQUEST fault entirely; the two are never merged.
    const auto own = faults_.find(request);
    if (own != faults_.end())
        return own->second;
    const auto every = faults_.find(EVERY_REQUEST);
    return every != faults_.end() ? every->second : Fault{};
}

RangeServer::Answer RangeServer::_answer(const httplib::Request& request)
{
    std::lock_guard lock(mutex_);
    seen_.push_back({request.get_header_value("Range"), request.get_header_value("If-Range")});
    // The number is taken after logging, so the first request is number 1.
    const int number = static_cast<int>(seen_.size());
    // The validators are taken before any change_after below, so the answer describes the bytes it
    // carries.
    const std::string etag_text = etag_of(version_, content_.size());
    const std::string date_text = http_date(version_);

    Answer answer;
    answer.fault = _fault_for(number);
    answer.headers["Accept-Ranges"] = "bytes";
    if (etag_on_)
        answer.headers["ETag"] = etag_text;
    if (last_modified_on_)
        answer.headers["Last-Modified"] = date_text;
    const auto size = static_cast<long long>(content_.size());
    const Seen& seen = seen_.back();
    // An If-Range that matches no validator currently being sent means the client's copy is stale.
    // The range is then dropped and the whole file goes out with 200.
    const bool same_file = seen.if_range.empty() || (etag_on_ && seen.if_range == etag_text) ||
                           (last_modified_on_ && seen.if_range == date_text);
    std::optional<ByteRange> range;
    const bool ignoring = ignore_range_ || (ignore_range_from_ > 0 && number >= ignore_range_from_);
    if (!ignoring && same_file && !seen.range.empty())
        range = parse_range(seen.range, size);
    if (range && !range->satisfiable) {
        answer.status = 416;
        answer.headers["Content-Range"] = "bytes */" + std::to_string(size);
    } else if (range) {
        // The shift moves both ends, clamped into the file: asking for 100-199 of 1000 bytes with
        // a shift of 50 gets bytes 150-249 and a Content-Range saying 150-249.
        const long long first = std::clamp(range->first + shift_, 0LL, std::max(0LL, size - 1));
        const long long last = std::min(size - 1, range->last + shift_);
        answer.status = 206;
        answer.body = content_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
        answer.headers["Content-Range"] =
            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    } else {
        answer.body = content_;
    }
    // A fault without length sends neither Content-Length nor chunks, so the end of the connection
    // marks the end of the body.
    answer.ends_with_connection = answer.fault.without_length;
    if (!omit_length_ && !answer.ends_with_connection)
        answer.headers["Content-Length"] = std::to_string(answer.body.size());

    // The change is applied after the answer is built, so this request still gets the old bytes
    // and only later requests see the new version.
    const auto change = changes_.find(number);
    if (change != changes_.end()) {
        _set_content(std::move(change->second));
        changes_.erase(change);
    }
    return answer;
}

void RangeServer::_send(const Answer& answer, httplib::Response& response) const
{
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.set_header(name, value);
    // Writing the body ourselves keeps cpp-httplib from applying the Range header a second time.
    auto provider = [this, body = answer.body, fault = answer.fault](std::size_t offset, httplib::DataSink& sink) {
        // cpp-httplib calls the provider repeatedly with the offset written so far. Reaching the
        // end of the copied body reports done.
        if (offset >= body.size()) {
            sink.done();
            return true;
        }
        std::size_t end = std::min(body.size(), offset + SEND_BLOCK);
        // Ending the block at a mark makes the next call start exactly there. With cut_after 100,
        // the first call writes bytes 0-99 and the call at offset 100 returns false.
        for (const std::size_t mark : {fault.cut_after, fault.stall_after}) {
            if (mark > offset && mark < end)
                end = mark;
        }
        // The pause happens once the offset reaches the stall mark. LoopbackServer::stall returns
        // early at shutdown, and writing then goes on from the same offset.
        if (offset == fault.stall_after && fault.pause.count() > 0)
            server_.stall(static_cast<int>(fault.pause.count()));
        // Returning false makes cpp-httplib drop the connection mid-body, which is the cut fault.
        // The stopping check also ends a stalled body quickly at shutdown.
        if (offset == fault.cut_after || server_.stopping())
            return false;
        return sink.write(body.data() + offset, end - offset);
    };
    // Without a length the connection closes after the body, which is how a client tells where it ends.
    if (answer.headers.count("Content-Length") != 0 || answer.ends_with_connection)
        response.set_content_provider("application/octet-stream", provider);
    else
        response.set_chunked_content_provider("application/octet-stream", provider);
}
