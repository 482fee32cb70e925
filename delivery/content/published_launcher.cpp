/*
 * Reads the manifest's launcher entry for one platform into a PublishedLauncher, and names the
 * platforms a launcher archive can be published for. published_launcher goes down launcher, then
 * platforms, then the platform's object, and gives nothing at the first level that is missing or
 * not an object. It then checks every field before returning, so a caller gets a complete entry or
 * none.
 */
#include "published_launcher.h"

#include "sha256.h"
#include "worker_manifest_fields.h"

#include <QtGlobal>

const std::vector<std::string>& launcher_platforms()
{
    // A function-local static, built on the first call; its three texts are the same ones
    // this_launcher_platform returns.
    static const std::vector<std::string> platforms = {"windows-x64", "linux-x86_64", "macos"};
    return platforms;
}

std::string this_launcher_platform()
{
#if defined(Q_OS_WIN)
    return "windows-x64";
#elif defined(Q_OS_MACOS)
    return "macos";
#else
    // Any build that is neither Windows nor macOS counts as linux-x86_64.
    return "linux-x86_64";
#endif
}

std::optional<PublishedLauncher> published_launcher(const Settings& manifest, const std::string& platform)
{
    const auto entry = manifest.find("launcher");
    if (entry == manifest.end() || !entry->is_object())
        return std::nullopt;
    const auto platforms = entry->find("platforms");
    if (platforms == entry->end() || !platforms->is_object())
        return std::nullopt;
    const auto archive = platforms->find(platform);
    if (archive == platforms->end() || !archive->is_object())
        return std::nullopt;
    PublishedLauncher launcher;
    launcher.version = entry_text(*entry, "version");
    launcher.url = entry_text(*archive, "url");
    launcher.sha256 = entry_text(*archive, "sha256");
    launcher.index_url = entry_text(*archive, "index_url");
    launcher.index_sha256 = entry_text(*archive, "index_sha256");
    const auto size = archive->find("size");
    // A size that is missing, not an integer, zero or negative refuses the whole entry, for
    // example "size": 0 or "size": 12.5.
    if (size == archive->end() || !size->is_number_integer() || size->get<long long>() <= 0)
        return std::nullopt;
    launcher.size = size->get<long long>();
    // The url must be a server path starting with '/', while index_url only has to be non-empty;
    // either hash failing is_sha256_hex gives nothing.
    if (!is_version_text(launcher.version) || launcher.url.empty() || launcher.url[0] != '/' ||
        !is_sha256_hex(launcher.sha256) || launcher.index_url.empty() || !is_sha256_hex(launcher.index_sha256))
        return std::nullopt;
    return launcher;
}
