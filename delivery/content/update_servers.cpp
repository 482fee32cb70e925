/*
 * Chooses an update server and tells LAN from Tailscale. pick_update_base_url probes each base
 * URL's manifest in order and returns the first that answers 200. choose_mode_for_base labels a
 * base URL by matching it against a prefix taken from the first configured URL's host. url_host
 * extracts the host that this prefix depends on, and the URL list is built once, on first use.
 */
#include "update_servers.h"

#include "delivery_log.h"
#include "http_client.h"
#include "launcher_error.h"
#include "manifest.h"

#include <QElapsedTimer>

std::string url_host(const std::string& url)
{
    const auto scheme_end = url.find("://");
    const size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return authority.substr(0, close == std::string::npos ? std::string::npos : close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

const std::vector<std::string>& UPDATE_BASE_URLS()
{
    static const std::vector<std::string> urls{EMBERHOLLOW_LAN_URL, EMBERHOLLOW_TAILSCALE_URL};
    return urls;
}

std::string lan_address_prefix()
{
    const std::string host = url_host(UPDATE_BASE_URLS().front());
    size_t dot = 0;
    for (int octet = 0; octet < 3; ++octet) {
        dot = host.find('.', octet == 0 ? 0 : dot + 1);
        if (dot == std::string::npos)
            return host; // a name rather than an address: the name itself marks the LAN server
    }
    return host.substr(0, dot + 1);
}

std::string pick_update_base_url(const std::vector<std::string>& base_urls, std::chrono::milliseconds timeout,
                                 const StopFlag* stop)
{
    // The time-out bounds the whole probe too, so a route that trickles its headers counts as down.
    const HttpTimeouts timeouts = HttpTimeouts::document(timeout, timeout, stop);
    for (const std::string& base : base_urls) {
        const QString url = QString::fromStdString(base + MANIFEST_PATH);
        QElapsedTimer clock;
        clock.start();
        try {
            // The body is not needed; stop reading once the status is known.
            int status = 0;
            // A local type thrown from the head callback abandons the transfer once the status is
            // known. It is caught at once so that stopping early is not counted as a failure.
            struct Answered {};
            try {
                http_get_stream(base + MANIFEST_PATH, timeouts,
                                [&](const HttpHead& head) {
                                    status = head.status;
                                    throw Answered{};
                                },
                                {});
            } catch (const Answered&) {
            }
            qCInfo(lcDelivery).noquote() << "Server" << url << "answered" << status << "in" << clock.elapsed() << "ms";
            // A non-200 answer, such as 404, only gets the info line and falls through to the next
            // base.
            if (status == 200)
                return base;
        } catch (const JobStopped&) {
            // A stop request propagates instead of being treated as an unreachable route.
            throw;
        } catch (const std::exception& error) {
            // Down, refused or too slow: try the next route.
            qCWarning(lcDelivery).noquote()
                << "Server" << url << "did not answer after" << clock.elapsed() << "ms:" << error.what();
        }
    }
    throw LauncherError("Cannot reach update server (LAN or Tailscale).");
}

std::string choose_mode_for_base(const std::string& base_url)
{
    const std::string prefix = lan_address_prefix();
    // The prefix is searched for anywhere in the URL. When the host is empty the prefix is empty,
    // and the answer is "tailscale".
    return !prefix.empty() && base_url.find(prefix) != std::string::npos ? "lan" : "tailscale";
}
