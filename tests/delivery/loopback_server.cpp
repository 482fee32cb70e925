/*
 * Test helpers for local HTTP. LoopbackServer binds an httplib server to a loopback port when it
 * is constructed, but only starts accepting on the first port() or base_url() call. refused_port
 * finds a loopback port and closes it again. RawResponder is a plain socket server that answers
 * every connection with one fixed response, either all at once or one byte at a time. Both servers
 * accept on their own thread. Their destructors set stopping_ before joining, so handlers in
 * stall() and byte-by-byte sends end early.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

LoopbackServer::LoopbackServer()
{
    // bind_to_any_port only reserves the port without accepting. A result of zero or below means
    // no port could be bound.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind a loopback port");
}

LoopbackServer::~LoopbackServer()
{
    // This is set before stop() so that a handler sleeping in stall() returns within one 20 ms
    // step, and the join is not held up for the whole stall.
    stopping_ = true;
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

void LoopbackServer::_start() const
{
    // Accepting starts once a test asks for the address, after it registered its handlers: the handler
    // table is then written before the server thread exists, which ThreadSanitizer can see.
    std::call_once(started_, [this] {
        // listen_after_bind uses the socket bound in the constructor, so port_ stays the address
        // the server accepts on.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is a no-op until the accept loop runs, so don't hand out the address before that.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

int LoopbackServer::port() const
{
    // Every request for the address passes through call_once. Only the first call starts the
    // thread; later calls return at once.
    _start();
    return port_;
}

std::string LoopbackServer::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

void LoopbackServer::stall(int ms) const
{
    // The wait runs in 20 ms steps and checks stopping_ each time. For example, stall(3000) during
    // destruction ends after about 20 ms instead of 3 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int refused_port()
{
    // Bind, learn the port, close: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot probe a loopback port");
    ::close(fd);
    return ntohs(address.sin_port);
}

RawResponder::RawResponder(std::string response, std::chrono::milliseconds byte_gap)
    : response_(std::move(response))
    , byte_gap_(byte_gap)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    // The socket is listening before the thread starts, so clients that connect right after
    // construction wait in the backlog of 8.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { _serve(); });
}

RawResponder::~RawResponder()
{
    // The serve loop sees stopping_ within its 50 ms poll, or once the current client is finished.
    // The join waits for that before the listener is closed.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string RawResponder::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RawResponder::_serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms poll keeps accept from blocking forever, so stopping_ is checked regularly.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string request;
        char buffer[4096];
        // The server reads until the blank line that ends the headers, or until the client closes
        // or fails. The request is never examined, so every path gets the same response.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        // Shutting down the write side after the response lets a client that reads to end of
        // stream see where the body stops.
        _send(client);
        ::shutdown(client, SHUT_WR);
        // Let the client read everything before the socket goes away.
        while (::recv(client, buffer, sizeof(buffer), 0) > 0) {}
        ::close(client);
    }
}

void RawResponder::_send(int client)
{
    // With no gap, the whole response goes out in one send. MSG_NOSIGNAL turns a peer that has
    // gone away into an error return instead of a signal.
    if (byte_gap_.count() == 0) {
        ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
        return;
    }
    // Otherwise bytes go out one at a time with byte_gap_ between them; for example, 40 bytes at
    // 100 ms take about four seconds. Stopping or a failed send ends the response early.
    for (const char byte : response_) {
        if (stopping_ || ::send(client, &byte, 1, MSG_NOSIGNAL) != 1)
            return;
        std::this_thread::sleep_for(byte_gap_);
    }
}
