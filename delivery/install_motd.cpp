/*
 * Fetches the message of the day from the path the manifest gives under "motd_url", relative to
 * the server's base URL; a missing path or any failure yields an empty message.
 */
#include "install_worker.h"

#include "http_client.h"
#include "worker_manifest_fields.h"

#include <QString>

std::string InstallerWorker::_fetch_motd(const std::string& base_url, const Settings& manifest)
{
    const std::string path = entry_text(manifest, "motd_url");
    if (path.empty())
        return {};
    try {
        const HttpResponse response = http_get(base_url + path, HttpTimeouts{config_.motd_timeout, config_.motd_timeout});
        // Whatever the status, the body is the message; bad UTF-8 becomes U+FFFD.
        return QString::fromUtf8(response.body.data(), static_cast<qsizetype>(response.body.size())).toStdString();
    } catch (...) {
        return {};
    }
}
