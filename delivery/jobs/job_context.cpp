/*
 * Holds what one job's steps share and reports through the worker's signals from the job's thread.
 * connect() must run first: it picks the server and route, reads the trusted manifest, and builds
 * the archive sources; base_url, mode, manifest, sources and the template fetch rely on it.
 */
#include "job_context.h"

#include "delivery_log.h"
#include "manifest_mirrors.h"
#include "realmlist.h"
#include "update_servers.h"

#include <QString>

JobContext::JobContext(const DeliveryConfig& config, WorkerSignals* job_signals)
    : config_(config)
    , job_signals_(job_signals)
{
}

void JobContext::status(const std::string& text) const
{
    emit job_signals_->status(QString::fromStdString(text));
}

void JobContext::progress(int percent) const
{
    emit job_signals_->progress(percent);
}

void JobContext::transfer(long long received, long long total) const
{
    emit job_signals_->transfer(received, total);
}

void JobContext::done(const std::string& message) const
{
    emit job_signals_->done(true, QString::fromStdString(message));
}

HttpTimeouts JobContext::document_timeouts(std::chrono::milliseconds wait) const
{
    // Each document wait is the caller's `wait`, bounded overall by the configured fetch deadline
    // and cut short by the stop request.
    return HttpTimeouts::document(wait, config_.fetch_deadline, stop());
}

HttpTimeouts JobContext::transfer_timeouts() const
{
    return HttpTimeouts::transfer(config_.tuning.connect_timeout, config_.tuning.read_timeout, stop(), config_.lane);
}

Downloader JobContext::downloader() const
{
    Downloader downloader([this](int percent) { progress(percent); }, config_.tuning, stop(), config_.lane);
    downloader.set_byte_progress([this](long long received, long long total) { transfer(received, total); });
    return downloader;
}

void JobContext::connect()
{
    throw_if_stopped(stop());
    status("Connecting to update server...");
    base_url_ = pick_update_base_url(config_.base_urls, config_.server_timeout, stop());
    // The route follows from the server that answered, and it picks which realmlist template is
    // fetched later.
    mode_ = choose_mode_for_base(base_url_);
    status("Fetching manifest...");
    // Ten seconds to connect and for data; with an empty key the manifest is read without a
    // signature check.
    accepted_ = read_trusted_manifest(base_url_, document_timeouts(std::chrono::seconds(10)), config_.manifest_key);
    const ManifestMirrors mirrors = manifest_mirrors(manifest());
    for (const std::string& refusal : mirrors.refusals)
        qCWarning(lcJobs).noquote() << "Ignored:" << QString::fromStdString(refusal);
    // The chosen server comes first; a mirror equal to it is skipped, so bases "a", mirrors
    // "a","m" give sources "a","m".
    std::vector<std::string> bases{base_url_};
    for (const std::string& mirror : mirrors.bases) {
        if (mirror != base_url_)
            bases.push_back(mirror);
    }
    sources_ = std::make_unique<ArchiveSources>(std::move(bases));
}

void JobContext::use_sources(MemberFetchOptions& options, const std::string& url) const
{
    if (!sources_ || url.rfind(base_url_, 0) != 0 || url.size() == base_url_.size() || url[base_url_.size()] != '/')
        return;
    options.sources = sources_.get();
    options.path = url.substr(base_url_.size());
}

std::string JobContext::fetch_realmlist_template() const
{
    // Eight seconds to wait; the expected hash comes from required_template_sha256 for this key,
    // manifest and route.
    return ::fetch_realmlist_template(base_url_, manifest(), mode_, document_timeouts(std::chrono::seconds(8)),
                                      required_template_sha256(config_.manifest_key, manifest(), mode_));
}
