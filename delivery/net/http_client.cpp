/*
 * Wraps libcurl's easy interface in one blocking GET that streams the final response's headers and
 * body to the caller's callbacks. http_get_stream fills a Transfer record that curl hands back to
 * header_callback, write_callback and progress_callback. These callbacks never let an exception
 * cross curl: they park it in Transfer::error and make curl abort, and http_get_stream rethrows it
 * after curl_easy_perform returns. The head reaches the caller once, either before the first body
 * block or after the perform for an empty body. http_get builds on this to collect a bounded body
 * in memory, and the remaining helpers parse Content-Range and Content-Type and decode text
 * through Qt.
 */
#include "http_client.h"

#include "launcher_error.h"

#include <QStringDecoder>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace {

constexpr long MAX_REDIRECTS = 10;

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

// Strips leading and trailing whitespace; the cast to unsigned char keeps std::isspace defined for
// bytes above 127.
std::string trimmed(std::string text)
{
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), is_space));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), is_space).base(), text.end());
    return text;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// At most 18 digits, so the std::stoll calls in parse_content_range cannot overflow, since the
// largest 18-digit number is below the long long maximum of about 9.2e18; an empty string is
// rejected.
bool digits_only(const std::string& text)
{
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// State shared by the three curl callbacks of one http_get_stream call; it lives on that call's
// stack, and on_head and on_block point at the caller's functions for the same span.
struct Transfer {
    const std::function<void(const HttpHead&)>* on_head = nullptr;
    const std::function<void(const char*, std::size_t)>* on_block = nullptr;
    CURL* curl = nullptr;
    HttpHead head;
    bool head_sent = false;
    std::chrono::milliseconds read_timeout{0};
    std::chrono::milliseconds total_timeout{0};
    const StopFlag* stop = nullptr;
    TransferLane lane = TransferLane::unmetered;
    std::chrono::steady_clock::time_point started;
    // Starts at -1 so the first progress report always counts as new data.
    curl_off_t last_received = -1;
    std::chrono::steady_clock::time_point last_data;
    long long body_bytes = 0; // of the final answer
    std::exception_ptr error;

    void send_head()
    {
        // Both write_callback and the code after curl_easy_perform call this, so the flag keeps
        // on_head to a single run.
        if (head_sent)
            return;
        head_sent = true;
        long status = 0;
        // Read when the first body byte arrives, so the code is that of the final response, not of
        // a redirect.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = status;
        if (*on_head)
            (*on_head)(head);
    }
};

// Each response (redirects included) starts with its status line; only the last one's headers count.
size_t header_callback(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string line(data, length);
    // A status line begins a new response, so the headers of a redirect or interim answer are
    // dropped along with its body count; curl aborts the transfer unless each call returns the
    // full length.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->head = HttpHead{};
        transfer->body_bytes = 0;
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return length;
    // Header names match case-insensitively; a later duplicate of a header replaces an earlier
    // one.
    const std::string name = lower(trimmed(line.substr(0, colon)));
    const std::string value = trimmed(line.substr(colon + 1));
    if (name == "content-length")
        transfer->head.content_length = value;
    else if (name == "content-type")
        transfer->head.content_type = value;
    else if (name == "etag")
        transfer->head.etag = value;
    else if (name == "last-modified")
        transfer->head.last_modified = value;
    else if (name == "content-range")
        transfer->head.content_range = value;
    return length;
}

size_t write_callback(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Exceptions must not unwind through curl's C code, so any throw here is stored and
    // CURL_WRITEFUNC_ERROR makes curl stop; http_get_stream then rethrows it.
    try {
        transfer->send_head();
        if (length > 0 && transfer->lane != TransferLane::unmetered) {
            // Curl waits here with the socket unread, so the server just holds back; neither its low-speed check
            // nor the stall guard runs meanwhile, and the guard's wait starts again once the block may pass.
            transfer_throttle().take(transfer->lane, length, transfer->stop);
            transfer->last_data = std::chrono::steady_clock::now();
        }
        // Counts the body of the current response only, since header_callback resets the count at
        // each status line.
        transfer->body_bytes += static_cast<long long>(length);
        if (length > 0 && *transfer->on_block)
            (*transfer->on_block)(data, length);
    } catch (...) {
        transfer->error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

std::string seconds_text(std::chrono::milliseconds duration)
{
    // For example, 30000 ms gives "30 seconds", 1000 ms gives "1 second" and 1500 ms gives "1.5
    // seconds".
    const double seconds = std::chrono::duration<double>(duration).count();
    char text[32];
    std::snprintf(text, sizeof(text), "%g %s", seconds, seconds == 1.0 ? "second" : "seconds");
    return text;
}

// Curl calls this at least about once a second, also while connecting and while no data arrives, so the
// stop request and both time-outs are seen promptly. The stall guard has millisecond precision: curl's own
// low-speed check averages over several seconds, so a burst followed by silence would outlive the read
// time-out by that much.
int progress_callback(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    // Any nonzero return aborts curl_easy_perform; the stored error, not curl's generic abort
    // code, is what the caller sees.
    if (stop_requested(transfer->stop)) {
        transfer->error = std::make_exception_ptr(JobStopped());
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // Measured from the start of http_get_stream, so name lookup and connecting count toward the
    // whole-transfer limit.
    if (transfer->total_timeout.count() > 0 && now - transfer->started > transfer->total_timeout) {
        transfer->error =
            std::make_exception_ptr(LauncherError("Timed out after " + seconds_text(transfer->total_timeout)));
        return 1;
    }
    curl_off_t connected_after = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONNECT_TIME_T, &connected_after);
    // Connecting has its own time-out; the wait for data starts once connected.
    if (connected_after == 0 || received != transfer->last_received) {
        // A change in the received count restarts the stall clock; write_callback also restarts it
        // after a throttle wait.
        transfer->last_received = received;
        transfer->last_data = now;
        return 0;
    }
    // Example: with a 30000 ms read time-out, the transfer fails on the first report that comes
    // more than 30 s after the last new byte.
    if (now - transfer->last_data <= transfer->read_timeout)
        return 0;
    transfer->error = std::make_exception_ptr(
        LauncherError("Read timed out: no data received for " + seconds_text(transfer->read_timeout)));
    return 1;
}

// Let unique_ptr release the curl handle and the header list on every exit, throws included.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

void http_global_init()
{
    // std::call_once runs the setup a single time even when several threads make the first call
    // together; ignoring SIGPIPE keeps a write to a closed socket from ending the process.
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef SIGPIPE
        std::signal(SIGPIPE, SIG_IGN);
#endif
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

long tls_ssl_options(bool windows)
{
    return windows ? CURLSSLOPT_REVOKE_BEST_EFFORT : 0L;
}

HttpHead http_get_stream(const std::string& url, const HttpTimeouts& timeouts,
                         const std::function<void(const HttpHead&)>& on_head,
                         const std::function<void(const char* data, std::size_t size)>& on_block,
                         std::size_t block_size, const std::vector<std::string>& headers)
{
    // A stop that was already requested ends the call before any handle or connection exists.
    throw_if_stopped(timeouts.stop);
    http_global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw LauncherError("Cannot start an HTTP transfer.");

    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_block = &on_block;
    transfer.curl = curl.get();
    transfer.read_timeout = timeouts.read;
    transfer.total_timeout = timeouts.total;
    transfer.stop = timeouts.stop;
    transfer.lane = timeouts.lane;
    transfer.started = std::chrono::steady_clock::now();
    transfer.last_data = transfer.started;
    // Curl writes its detailed message here on failure; the buffer is zero-filled, so an empty
    // first byte means curl wrote none.
    char error_text[CURL_ERROR_SIZE] = {};
    // curl counts stalls in whole seconds; round up so a short wait never becomes no limit at all.
    const long stall_seconds = std::max<long>(1, static_cast<long>((timeouts.read.count() + 999) / 1000));

    // Example of stall_seconds: a read time-out of 30000 ms gives 30, 1500 ms gives 2, and 0 ms
    // gives 1.
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // With no signals, curl's time-outs do not rely on SIGALRM, which matters when transfers run
    // on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    // Curl's own coarse backstop fails the transfer when it moves under 1 byte per second for
    // stall_seconds, alongside the finer guard in progress_callback.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Only http and https are allowed, both for the first URL and for every redirect target.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (const long ssl_options = tls_ssl_options(ON_WINDOWS))
        curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, ssl_options);
    // Caps the bytes handed to write_callback per call, which sets the block size that the
    // throttle and on_block see.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(block_size));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Progress reporting is off by default, and without this line progress_callback is never
    // called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    std::unique_ptr<curl_slist, HeaderListDeleter> header_list;
    for (const std::string& line : headers) {
        // curl_slist_append leaves the existing list intact on failure, so the unique_ptr keeps
        // owning it and frees it on the throw; on success it returns the list head, which release
        // then reset hand back to the same owner without freeing it.
        curl_slist* longer = curl_slist_append(header_list.get(), line.c_str());
        if (!longer)
            throw LauncherError("Cannot start an HTTP transfer.");
        header_list.release();
        header_list.reset(longer);
    }
    if (header_list)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

    const CURLcode result = curl_easy_perform(c);
    // A callback error takes precedence over curl's result code, which in that case only says the
    // transfer was aborted.
    if (transfer.error)
        std::rethrow_exception(transfer.error);
    if (result != CURLE_OK) {
        // When curl filled the error buffer, its message is more specific than curl_easy_strerror.
        std::string message = error_text[0] ? error_text : curl_easy_strerror(result);
        throw LauncherError(trimmed(message));
    }
    // An empty body never reaches the write callback.
    transfer.send_head();
    // on_head may throw here as well, for example when it rejects the status of an empty answer.
    if (transfer.error)
        std::rethrow_exception(transfer.error);
    // Without a Content-Length the connection's end ends the body, and curl takes a cut one for the whole.
    if (transfer.head.status == 206)
        if (const std::optional<ContentRange> range = parse_content_range(transfer.head.content_range)) {
            // Example: Content-Range bytes 100-199/1000 announces 100 bytes; a connection that
            // closes after 80 of them fails here even though curl reported success.
            const long long announced = range->last - range->first + 1;
            if (transfer.body_bytes != announced)
                throw LauncherError("The server sent " + std::to_string(transfer.body_bytes) + " of the " +
                                    std::to_string(announced) + " bytes it announced for " + url + ".");
        }
    return transfer.head;
}

std::optional<ContentRange> parse_content_range(const std::string& value)
{
    const std::string unit = "bytes ";
    if (value.rfind(unit, 0) != 0)
        return std::nullopt;
    const std::string span = value.substr(unit.size());
    const auto dash = span.find('-');
    const auto slash = span.find('/');
    if (dash == std::string::npos || slash == std::string::npos || dash > slash)
        return std::nullopt;
    const std::string first = span.substr(0, dash);
    const std::string last = span.substr(dash + 1, slash - dash - 1);
    const std::string total = span.substr(slash + 1);
    if (!digits_only(first) || !digits_only(last) || (total != "*" && !digits_only(total)))
        return std::nullopt;
    ContentRange range{std::stoll(first), std::stoll(last), total == "*" ? -1 : std::stoll(total)};
    // Rejects a backward span and one that reaches past the total: "bytes 0-1234/1234" fails
    // because the last byte index must be below 1234.
    if (range.last < range.first || (range.total >= 0 && range.last >= range.total))
        return std::nullopt;
    return range;
}

HttpResponse http_get(const std::string& url, const HttpTimeouts& timeouts, std::size_t max_body)
{
    // Built on demand, so both callbacks throw the same message.
    const auto too_large = [&] {
        return BodyTooLarge("Response from " + url + " is larger than " + size_limit_text(max_body) + ".");
    };
    HttpResponse response;
    response.head = http_get_stream(
        url, timeouts,
        [&](const HttpHead& head) {
            // A missing or non-numeric Content-Length is not checked here; the running body check
            // below still applies.
            const std::string& length = head.content_length.value_or(std::string());
            const bool digits = !length.empty() && std::all_of(length.begin(), length.end(),
                                                               [](unsigned char c) { return std::isdigit(c) != 0; });
            // Past 19 digits the number cannot fit; it is above any limit all the same.
            if (digits && (length.size() > 19 || std::stoull(length) > max_body))
                throw too_large();
        },
        [&](const char* data, std::size_t size) {
            // Subtracting from max_body instead of adding to the body size cannot overflow, and
            // the body never exceeds max_body, so the difference never goes below zero.
            if (size > max_body - response.body.size())
                throw too_large();
            response.body.append(data, size);
        });
    return response;
}

std::string size_limit_text(std::size_t bytes)
{
    // Whole MiB first, then whole KiB, else bytes: 16777216 gives "16 MiB", 65536 gives "64 KiB",
    // and 1536 gives "1536 bytes".
    constexpr std::size_t KIB = 1024;
    if (bytes >= KIB * KIB && bytes % (KIB * KIB) == 0)
        return std::to_string(bytes / (KIB * KIB)) + " MiB";
    if (bytes >= KIB && bytes % KIB == 0)
        return std::to_string(bytes / KIB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string HttpResponse::text() const
{
    return decode_text(body, charset_of(head.content_type));
}

std::string charset_of(const std::string& content_type)
{
    // Walks each ';'-separated parameter after the media type, and the first charset parameter
    // wins; for example, text/html; Charset="UTF-8" gives utf-8.
    size_t start = content_type.find(';');
    while (start != std::string::npos) {
        const size_t end = content_type.find(';', start + 1);
        // With no further ';', npos as the length takes the rest of the string.
        const std::string param = content_type.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        const auto equals = param.find('=');
        if (equals != std::string::npos && lower(trimmed(param.substr(0, equals))) == "charset") {
            std::string value = trimmed(param.substr(equals + 1));
            // Quotes are stripped only when both ends carry the same quote character.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return lower(trimmed(value));
        }
        start = end;
    }
    return {};
}

std::string decode_text(const std::string& bytes, const std::string& charset)
{
    const std::string name = charset.empty() ? std::string("utf-8") : charset;
    // Qt looks the decoder up by name, and an unknown name gives an invalid decoder rather than an
    // exception, hence the check.
    QStringDecoder decoder(name.c_str());
    if (!decoder.isValid())
        throw LauncherError("Unknown character set: " + name);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return text.toStdString();
}
