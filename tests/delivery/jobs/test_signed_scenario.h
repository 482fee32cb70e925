#pragma once

#include "manifest_signature.h"
#include "test_install_worker_fixture.h"

#include <QString>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The message of the day a SignedScenario serves and signs.
extern const std::string MOTD;

// Content published with a key, and a launcher built with that key.
class SignedScenario : public ContentScenario {
public:
    Ed25519KeyPair key = generate_ed25519_key();
    long long sequence = 1;
    std::string expires = "2099-01-01T00:00:00Z";
    std::string client_bytes;

    SignedScenario();

    // The manifest as the publishing tool signs it: sequence, expiry and the hashes of what it names.
    Settings signed_manifest() const;

    // Serves `body` as the manifest with a signature by each of `signers`.
    void serve(const std::string& body, const std::vector<const Ed25519KeyPair*>& signers);

    void sign(const std::vector<const Ed25519KeyPair*>& signers);
    // The manifest naming `next` as the key to trust from now on, signed by `signers`.
    void rotate_to(const Ed25519KeyPair& next, const std::vector<const Ed25519KeyPair*>& signers);
    void sign();

    // Publishes `bytes` as launcher `version` for this platform, described by the size and SHA-256 of `described`
    // (another archive, to serve a tampered one), and signs the manifest.
    void offer_launcher(const std::string& version, const std::string& bytes, const std::string& described);

    DeliveryConfig signed_config() const;

    JobResult run_signed();

    // The update check's answer; u1 is pending for a launcher that never applied it.
    std::pair<bool, QString> check_signed();
};

// The bytes of `file`, or "(none)" when it does not exist.
std::string file_bytes(const std::filesystem::path& file);
std::string trust_bytes();
