#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Ed25519 keys and the detached signature beside a manifest.
//
// A public key as text is "ed25519:" followed by its 32 bytes in base64, one line. A private key is kept
// as PEM (PKCS #8), which OpenSSL reads back. The signature file ("manifest.json.sig") is UTF-8 text
// holding one line per signature, "<public key text> <64-byte signature in base64>"; there are two lines
// while the operator moves to a new key, and the launcher accepts the file when any line's signature
// verifies with the key it trusts.

inline constexpr const char* MANIFEST_SIGNATURE_PATH = "/manifest/manifest.json.sig";
inline constexpr const char* PUBLIC_KEY_PREFIX = "ed25519:";

struct Ed25519KeyPair {
    std::string private_pem;
    std::string public_text;
};

struct SignatureLine {
    std::string public_text;
    std::string signature; // raw bytes
};

// The public key text in canonical form, or nothing when `text` is not a key (surrounding white space allowed).
std::optional<std::string> parse_public_key(std::string_view text);

Ed25519KeyPair generate_ed25519_key();

// Throws LauncherError when the PEM text holds no Ed25519 private key.
std::string public_key_of(const std::string& private_pem);
std::string sign_ed25519(const std::string& private_pem, std::string_view message);

// False for a malformed key or signature as for one that does not verify.
bool verify_ed25519(std::string_view public_text, std::string_view message, std::string_view signature);

// Lines that are not "<key> <signature>" are skipped; a file of nothing else gives no lines.
std::vector<SignatureLine> parse_signature_file(std::string_view text);
std::string signature_file_text(const std::vector<SignatureLine>& lines);

// Whether any line of the file signs `message` with `public_text`.
bool signature_file_verifies(std::string_view file_text, std::string_view public_text, std::string_view message);
