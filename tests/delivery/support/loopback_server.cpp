#include "loopback_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <stdexcept>

namespace {

#ifdef _WIN32
using socket_length = int;
constexpr int SHUT_SEND = SD_SEND;
constexpr int SEND_FLAGS = 0;

void use_sockets()
{
    // Winsock counts its users; the test process keeps it up until it exits.
    static const bool started = [] {
        WSADATA data;
        // Requests Winsock version 2.2.
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("cannot start Winsock");
}

void close_socket(socket_t socket)
{
    ::closesocket(socket);
}

// Positive when readable, 0 on time-out, negative on error.
int wait_readable(socket_t socket, int timeout_ms)
{
    WSAPOLLFD waiting{socket, POLLIN, 0};
    return ::WSAPoll(&waiting, 1, timeout_ms);
}
#else
using socket_length = socklen_t;
constexpr int SHUT_SEND = SHUT_WR;
// MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE and ending the
// process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;

void use_sockets() {}

void close_socket(socket_t socket)
{
    ::close(socket);
}

int wait_readable(socket_t socket, int timeout_ms)
{
    pollfd waiting{socket, POLLIN, 0};
    return ::poll(&waiting, 1, timeout_ms);
}
#endif

// True when all `size` bytes went out.
bool send_bytes(socket_t socket, const char* bytes, size_t size)
{
    // One send call with no retry, so a partial send counts as failure.
    const auto sent = ::send(socket, bytes, static_cast<int>(size), SEND_FLAGS);
    return sent >= 0 && static_cast<size_t>(sent) == size;
}

} // namespace

LoopbackServer::LoopbackServer()
{
    use_sockets();
    // Binding here fixes the port; listening waits for _start.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind a loopback port");
}

LoopbackServer::~LoopbackServer()
{
    // Set before stop() so that a handler sleeping in stall() wakes and the server can finish.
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
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is a no-op until the accept loop runs, so don't hand out the address before that.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

int LoopbackServer::port() const
{
    _start();
    return port_;
}

std::string LoopbackServer::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

// Sleeps in 20 ms steps and returns early once stopping_ is set.
void LoopbackServer::stall(int ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int refused_port()
{
    // Bind, learn the port, close: nothing listens there afterwards.
    use_sockets();
    const socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, read back by getsockname.
    address.sin_port = 0;
    socket_length length = sizeof(address);
    if (fd == INVALID_SOCKET || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot probe a loopback port");
    close_socket(fd);
    // The port comes back in network byte order, hence ntohs.
    return ntohs(address.sin_port);
}

RawResponder::RawResponder(std::string response, std::chrono::milliseconds byte_gap)
    : response_(std::move(response))
    , byte_gap_(byte_gap)
{
    use_sockets();
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socket_length length = sizeof(address);
    // The zeroed address leaves port 0, so the system picks the port; the backlog is 8
    // connections.
    if (listener_ == INVALID_SOCKET || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    // Started only after port_ is set and the socket is listening.
    thread_ = std::thread([this] { _serve(); });
}

RawResponder::~RawResponder()
{
    // _serve sees the flag at its next 50 ms poll; join waits for any connection still being
    // answered.
    stopping_ = true;
    thread_.join();
    close_socket(listener_);
}

std::string RawResponder::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RawResponder::_serve()
{
    while (!stopping_) {
        // The 50 ms time-out bounds how long a stop goes unnoticed while no client connects.
        if (wait_readable(listener_, 50) <= 0)
            continue;
        const socket_t client = ::accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        std::string request;
        char buffer[4096];
        // Reads only up to the end of the headers; the request itself is not looked at.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const auto got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        _send(client);
        ::shutdown(client, SHUT_SEND);
        // Let the client read everything before the socket goes away.
        while (::recv(client, buffer, sizeof(buffer), 0) > 0) {}
        close_socket(client);
    }
}

void RawResponder::_send(socket_t client)
{
    // A zero gap sends the whole response in one call.
    if (byte_gap_.count() == 0) {
        send_bytes(client, response_.data(), response_.size());
        return;
    }
    for (const char byte : response_) {
        // Checks stopping_ before each byte, so a slow response ends soon after destruction
        // begins.
        if (stopping_ || !send_bytes(client, &byte, 1))
            return;
        std::this_thread::sleep_for(byte_gap_);
    }
}
