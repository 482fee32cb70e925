#include "motd_fetch.h"

#include "delivery_log.h"
#include "http_client.h"
#include "job_context.h"
#include "launcher_error.h"
#include "sha256.h"
#include "signed_manifest.h"
#include "worker_manifest_fields.h"

#include <QString>

#include <cstddef>

namespace {

// Every player's settings file keeps the message; a larger one is a failed fetch.
constexpr std::size_t MAX_MOTD_BYTES = 64 * 1024;

} // namespace

std::optional<std::string> fetch_motd(const JobContext& context)
{
    const Settings& manifest = context.manifest();
    const std::string path = entry_text(manifest, "motd_url");
    if (path.empty())
        return std::string();
    HttpResponse response;
    try {
        const std::chrono::milliseconds wait = context.config().motd_timeout;
        response =
            http_get(context.base_url() + path, HttpTimeouts::document(wait, wait, context.stop()), MAX_MOTD_BYTES);
    } catch (const JobStopped&) {
        throw;
    } catch (const std::exception& error) {
        qCInfo(lcJobs).noquote() << "No message of the day:" << error.what();
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    // A 404 page is no message.
    if (response.head.status != 200) {
        qCInfo(lcJobs) << "No message of the day: status" << response.head.status;
        return std::nullopt;
    }
    // A message that is not the one the operator signed means someone else answers for the server.
    if (context.signed_content() && !sha256_matches(response.body, motd_sha256(manifest)))
        throw LauncherError("The message of the day at " + path + " does not match the manifest's SHA-256.");
    // Bad UTF-8 becomes U+FFFD.
    return QString::fromUtf8(response.body.data(), static_cast<qsizetype>(response.body.size())).toStdString();
}
