#pragma once

#include "config_store.h"
#include "http_client.h"
#include "trust_store.h"

#include <chrono>
#include <string>

// A launcher built with the operator's public key takes only manifests signed by it. Such a manifest carries
// "sequence" (one higher on each publication), "expires", a SHA-256 for every archive, template and message
// of the day it names, and, while the operator moves to a new key, "next_key". Without a key nothing here
// applies and the manifest is read as it always was.

inline constexpr const char* UNSIGNED_MANIFEST_MESSAGE =
    "The update server's manifest is not signed by this server's key.";

// The key this launcher was built with; "" when it takes manifests unsigned.
std::string built_in_manifest_key();

// The key trusted now: the one a signed manifest rotated to, while the trust state records that rotation from
// this build's own key; else the built-in key.
std::string trusted_manifest_key(const std::string& built_in, const TrustState& trust);

// A manifest read and, for a launcher with a key, accepted; what to remember of it.
struct AcceptedManifest {
    Settings manifest;
    long long sequence = 0; // 0: unsigned
    std::string rotation;   // the key to trust from now on, when the manifest moves to a new one
    std::string built_in;   // the key the rotation descends from
    bool news = false;      // a higher sequence or a rotation than the trust state held when it was read
    // Records the sequence (never lowering it) and the rotation in the trust file; throws LauncherError.
    void record() const;
};

// The manifest at `base_url`. With a key, its signature is fetched and checked against the exact bytes, then
// its sequence against the highest accepted before, its expiry against `now`, and that every archive, template
// and message of the day has a hash. Throws LauncherError with the reason. Nothing is recorded here: a job
// records the acceptance with what it installed, the update check at once.
AcceptedManifest read_trusted_manifest(const std::string& base_url, const HttpTimeouts& timeouts,
                                       const std::string& built_in_key,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The SHA-256 a signed manifest gives for the message of the day and for the template of `mode`; "" when none.
std::string motd_sha256(const Settings& manifest);
std::string template_sha256(const Settings& manifest, const std::string& mode);
// What a job checks the template of `mode` against: "" for a launcher that takes manifests unsigned.
std::string required_template_sha256(const std::string& manifest_key, const Settings& manifest,
                                     const std::string& mode);
