#pragma once

#include "loopback_server.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One in-memory file at `path` on a LoopbackServer, served the way nginx serves a static file: a strong
// ETag and Last-Modified, Accept-Ranges, one byte range per request (suffix ranges too; several ranges get
// the whole file), If-Range, 416 past the end. Faults are set per request, numbered from 1 in arrival order;
// EVERY_REQUEST applies one to all of them. Set faults before the client sends the request they concern.
class RangeServer {
public:
    static constexpr int EVERY_REQUEST = 0;

    // Headers of one request as received ("" when absent).
    struct Seen {
        std::string range;
        std::string if_range;
    };

    RangeServer(LoopbackServer& server, const std::string& path, std::string content);
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;

    // base_url() + path.
    std::string url() const;
    std::string content() const;
    std::string etag() const;
    std::string last_modified() const;
    std::vector<Seen> requests() const;

    // New bytes and new validators from the next request on.
    void change(std::string content);
    // The file changes right after request `request` has been given its answer.
    void change_after(int request, std::string content);
    // Which validators the answers carry; both by default.
    void send_validators(bool etag, bool last_modified);
    // Answer 200 with the whole file whatever Range asks.
    void ignore_range(bool ignore = true);
    // The same from request `request` on (counted from 1): a server whose Range support goes away meanwhile.
    void ignore_range_from(int request);
    // 206 answers carry the bytes and Content-Range of `shift` bytes later in the file than asked.
    void shift_ranges(long long shift);
    // No Content-Length: the body goes out chunked.
    void omit_length(bool omit = true);
    // Close the connection after `after` bytes of the request's body.
    void cut(int request, std::size_t after);
    // The same, for a body sent with neither Content-Length nor chunks: only Content-Range tells its length.
    void cut_without_length(int request, std::size_t after);
    // Send nothing for `pause` after `after` bytes of the request's body, then go on if the client is still there.
    void stall(int request, std::size_t after, std::chrono::milliseconds pause);

private:
    struct Fault {
        std::size_t cut_after = std::string::npos;
        std::size_t stall_after = std::string::npos;
        std::chrono::milliseconds pause{0};
        bool without_length = false;
    };
    struct Answer {
        int status = 200;
        std::string body;
        std::map<std::string, std::string> headers;
        Fault fault;
        bool ends_with_connection = false; // no Content-Length, no chunks
    };

    Answer _answer(const httplib::Request& request);
    void _send(const Answer& answer, httplib::Response& response) const;
    Fault _fault_for(int request) const;
    void _set_content(std::string content);

    LoopbackServer& server_;
    std::string path_;
    mutable std::mutex mutex_;
    std::string content_;
    int version_ = 0;
    bool etag_on_ = true;
    bool last_modified_on_ = true;
    bool ignore_range_ = false;
    int ignore_range_from_ = 0; // 0: never
    long long shift_ = 0;
    bool omit_length_ = false;
    std::map<int, Fault> faults_;
    std::map<int, std::string> changes_;
    std::vector<Seen> seen_;
};
