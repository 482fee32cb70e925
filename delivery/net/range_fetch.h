#pragma once

#include "http_client.h"

#include <optional>
#include <string>

// The total of an unsatisfied range's "bytes */total", or -1.
long long unsatisfied_range_total(const std::string& value);

// What If-Range can compare: a strong ETag, else Last-Modified; "" when the answer has neither.
std::string validator_of(const HttpHead& head);

// Reads of a few bytes of a file on the server. Both throw LauncherError for a status from 400 to 599 (but 416),
// a transport failure, and a partial answer longer than its range or than asked.
struct RangeReply {
    bool honoured = false; // a 206 whose Content-Range matches what was asked
    long long offset = 0;  // where `bytes` starts in the file
    long long total = -1;  // the file's full size from Content-Range; -1 when unknown
    std::string bytes;
    std::string validator; // strong ETag, else Last-Modified; "" when none
};

// The last `length` bytes (suffix range "bytes=-N"); a file shorter than that comes whole. A 200 answer, or a
// 206 for another range, is not read beyond its head: honoured = false.
RangeReply fetch_tail(const std::string& url, long long length, const HttpTimeouts& timeouts);

// Bytes [from, to), fewer when the file ends sooner; with If-Range when `validator` is not empty (a 200
// answer then means the file changed: honoured = false, body not read). A range that starts at or past the
// end (416) gives honoured = false and the total the server names.
RangeReply fetch_range(const std::string& url, long long from, long long to, const std::string& validator,
                       const HttpTimeouts& timeouts);

// Whether the server answers a range request with the range: a server that ignores Range sends the whole file for
// every request.
bool serves_ranges(const std::string& url, const HttpTimeouts& timeouts);
