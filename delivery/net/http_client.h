#pragma once

#include "launcher_error.h"
#include "stop_request.h"
#include "transfer_throttle.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Initializes libcurl once for the process and ignores SIGPIPE; safe to call again.
void http_global_init();

// The CURLOPT_SSL_OPTIONS bits every transfer sets, by platform; 0 means none is set. On Windows curl verifies
// https servers through Schannel and the Windows certificate store, which checks revocation and by default
// fails when the certificate's CRL or OCSP responder cannot be reached (an offline LAN, a VPN, a company CA
// without one): there, best effort, so a certificate is refused when it is known to be revoked but not when
// nobody can say. Elsewhere OpenSSL's defaults stand (no revocation check).
long tls_ssl_options(bool windows);

struct HttpTimeouts {
    std::chrono::milliseconds connect{30000};
    // Longest wait for any data.
    std::chrono::milliseconds read{30000};
    // Longest the whole transfer may take, connecting included; 0 means no limit. A server that
    // trickles bytes never trips the read time-out, so small documents need this as well.
    std::chrono::milliseconds total{0};
    // A set flag ends the transfer with JobStopped within about a second, even while no data arrives.
    const StopFlag* stop = nullptr;
    // Each block of the body passes the player's throttle in this lane first; time held there is no stall.
    TransferLane lane = TransferLane::unmetered;

    // A small document (manifest, template, index, message): `wait` to connect and for each wait for data, and
    // `deadline` for the whole fetch, however the server trickles it.
    static HttpTimeouts document(std::chrono::milliseconds wait, std::chrono::milliseconds deadline,
                                 const StopFlag* stop = nullptr)
    {
        return HttpTimeouts{wait, wait, deadline, stop};
    }
    // An archive or its ranges: limits on connecting and on each wait for data, none on the whole transfer.
    static HttpTimeouts transfer(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                                 const StopFlag* stop = nullptr, TransferLane lane = TransferLane::foreground)
    {
        return HttpTimeouts{connect, read, std::chrono::milliseconds{0}, stop, lane};
    }
};

// A body, or the Content-Length announcing one, above the caller's limit.
class BodyTooLarge : public LauncherError {
public:
    using LauncherError::LauncherError;
};

// Status and headers of the final response (after redirects).
struct HttpHead {
    long status = 0;
    // The Content-Length header as sent (trimmed); nothing when absent.
    std::optional<std::string> content_length;
    std::string content_type;
    // Validators and the range of a partial answer, as sent (trimmed); "" when absent.
    std::string etag;
    std::string last_modified;
    std::string content_range;
};

struct HttpResponse {
    HttpHead head;
    std::string body;
    // The body decoded by the charset that Content-Type declares (UTF-8 when none), as UTF-8.
    std::string text() const;
};

// A Content-Range value "bytes first-last/total"; total is -1 for "*".
struct ContentRange {
    long long first = 0;
    long long last = 0;
    long long total = -1;
};
std::optional<ContentRange> parse_content_range(const std::string& value);

// A blocking GET on the calling thread. Redirects are followed (http and https only). Transport
// failures, and a body shorter than its Content-Length, throw LauncherError with libcurl's message; a 206
// answer whose body is not as long as its Content-Range says throws LauncherError too.
// `on_head` runs once before the first block; a throw from either callback aborts the transfer and
// is rethrown from here. `headers` are extra request lines, each "Name: value".
HttpHead http_get_stream(const std::string& url, const HttpTimeouts& timeouts,
                         const std::function<void(const HttpHead&)>& on_head,
                         const std::function<void(const char* data, std::size_t size)>& on_block,
                         std::size_t block_size = 262144, const std::vector<std::string>& headers = {});

// The whole body in memory; for small documents only (manifest, templates, message of the day). A body
// above `max_body` bytes throws BodyTooLarge as soon as it is announced or received.
HttpResponse http_get(const std::string& url, const HttpTimeouts& timeouts, std::size_t max_body);

// "64 KiB", "16 MiB" or "{n} bytes": a size limit as a player reads it.
std::string size_limit_text(std::size_t bytes);

// The charset parameter of a Content-Type value, lower-cased and unquoted; "" when none.
std::string charset_of(const std::string& content_type);
// `bytes` in `charset` ("" meaning UTF-8) as UTF-8; throws LauncherError for an unknown charset.
std::string decode_text(const std::string& bytes, const std::string& charset);
