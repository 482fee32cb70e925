#pragma once

#include "file_hash_cache.h"
#include "http_client.h"
#include "target_plan.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class JobContext;
struct MemberFetchOptions;

// How the members of a plan are fetched into the kept members.
struct KeptFetch {
    std::string base_url;
    HttpTimeouts timeouts; // its lane and stop flag
    // Where each archive's ranges come from (the job's mirrors); unset: the server alone.
    std::function<void(MemberFetchOptions&, const std::string& url)> use_sources;
    std::filesystem::path temp_root;
    std::function<void(long long received, long long total)> progress;
    // Archives to leave out (a download ahead of time backing off); unset: none.
    std::function<bool(const TargetArchive&)> skip;
    // Set: an archive whose member was refused is reported here and the others still come; unset: the refusal ends
    // the fetch.
    std::function<void(const TargetArchive&)> refused;
};

// The first stage alone: every member and patch `plan` needs, fetched by ranges and kept in `folder` (kept_members.h),
// nothing in the folder changed. Returns the bytes fetched; throws LauncherError (TransferRefused when a member's bytes
// were refused), JobStopped when stopped.
long long fetch_into_kept(const TargetList& target, const TargetPlan& plan, const std::filesystem::path& folder,
                          const KeptFetch& fetch);

// What the player reads while the folder is brought to a target.
struct TargetSwapTexts {
    std::string verifying;
    std::string applying;
};

// Brings `folder` to `target` as `plan` says, in two stages: every member and patch the plan needs is fetched by
// ranges from the job's sources and kept (a cut job resumes from what it kept); then one commit swaps every file in,
// the patched ones made from what the folder holds, and removes the plan's removals. Anything refused or cut leaves
// the folder all old. `record` (a file below the folder and its text), when set, goes in with the same swap, so the
// folder's own record of what it holds never differs from what it holds. The new files' hashes go into `cache`.
// Returns the bytes fetched.
struct SwappedRecord {
    std::filesystem::path file;
    std::string text;
};
long long reach_target(const JobContext& context, const TargetList& target, const TargetPlan& plan,
                       const std::filesystem::path& folder, const TargetSwapTexts& texts, FileHashCache* cache,
                       const std::optional<SwappedRecord>& record = std::nullopt);
