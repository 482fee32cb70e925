#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

// A cpp-httplib server on 127.0.0.1 with an ephemeral port, running on a background thread from
// construction until destruction. Register handlers through server() before sending requests.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }
    // The port and the address; the first call starts accepting, so register handlers before it.
    int port() const;
    // "http://127.0.0.1:{port}", no trailing slash.
    std::string base_url() const;

    // True once the destructor has begun; handlers that stall on purpose poll it so shutdown stays quick.
    bool stopping() const { return stopping_; }
    // Sleeps up to `ms`, returning early when the server stops.
    void stall(int ms) const;

private:
    void _start() const;

    mutable httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::once_flag started_;
    mutable std::thread thread_;
};

// Answers every connection on 127.0.0.1 with the same raw bytes and closes it: for responses that a
// well-behaved server library won't send (a wrong or malformed Content-Length). With a `byte_gap`, the
// bytes go out one at a time with that pause between them, headers included.
class RawResponder {
public:
    explicit RawResponder(std::string response, std::chrono::milliseconds byte_gap = std::chrono::milliseconds(0));
    ~RawResponder();
    RawResponder(const RawResponder&) = delete;
    RawResponder& operator=(const RawResponder&) = delete;

    std::string base_url() const;

private:
    void _serve();

    void _send(socket_t client);

    std::string response_;
    std::chrono::milliseconds byte_gap_;
    socket_t listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A loopback port with nothing listening on it, so connections are refused.
int refused_port();
