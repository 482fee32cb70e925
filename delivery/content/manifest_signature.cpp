/*
 * Makes Ed25519 keys, reads them, signs with them and checks signatures through OpenSSL, and reads
 * and writes signature files. A public key travels as PUBLIC_KEY_PREFIX followed by the base64 of
 * its 32 raw bytes; a private key travels as unencrypted PEM. A signature file holds one line per
 * signature: a public key text, a space and the base64 signature. The signing side throws
 * LauncherError on failure, while verification reports failure by returning false.
 */
#include "manifest_signature.h"

#include "launcher_error.h"

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// The sizes of a raw Ed25519 public key and of an Ed25519 signature.
constexpr std::size_t PUBLIC_KEY_BYTES = 32;
constexpr std::size_t SIGNATURE_BYTES = 64;

// Deleters that let unique_ptr free each OpenSSL object on every return and throw path.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using MdPtr = std::unique_ptr<EVP_MD_CTX, MdFree>;

std::optional<QByteArray> from_base64(std::string_view text)
{
    // Strict decoding: any bad character makes the whole text unreadable instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::string to_base64(const unsigned char* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toBase64().toStdString();
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // All-whitespace text gives an empty view before the length arithmetic below can use npos.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<QByteArray> public_key_bytes(std::string_view text)
{
    text = trimmed(text);
    const std::string_view prefix = PUBLIC_KEY_PREFIX;
    // The prefix is compared exactly, case included, after outer whitespace is trimmed. Anything
    // other than exactly 32 decoded bytes is refused.
    if (text.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::optional<QByteArray> bytes = from_base64(text.substr(prefix.size()));
    if (!bytes || static_cast<std::size_t>(bytes->size()) != PUBLIC_KEY_BYTES)
        return std::nullopt;
    return bytes;
}

std::string public_text_of(EVP_PKEY* key)
{
    unsigned char raw[PUBLIC_KEY_BYTES];
    std::size_t size = sizeof raw;
    // size must come back as 32; a key whose raw form differs is refused.
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != PUBLIC_KEY_BYTES)
        throw LauncherError("Could not read the public half of the key.");
    return PUBLIC_KEY_PREFIX + to_base64(raw, size);
}

KeyPtr read_private_key(const std::string& private_pem)
{
    BioPtr bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())));
    // No password callback is given, so only an unencrypted PEM reads. A PEM holding any key type
    // other than Ed25519 is refused.
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw LauncherError("The key file holds no Ed25519 private key.");
    return key;
}

} // namespace

std::optional<std::string> parse_public_key(std::string_view text)
{
    const std::optional<QByteArray> bytes = public_key_bytes(text);
    if (!bytes)
        return std::nullopt;
    // Re-encoding the decoded bytes gives one normal form of the key text, with outer whitespace
    // gone.
    return PUBLIC_KEY_PREFIX + bytes->toBase64().toStdString();
}

Ed25519KeyPair generate_ed25519_key()
{
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        throw LauncherError("Could not make an Ed25519 key.");
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw LauncherError("Could not write the private key.");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
    // before bio is freed at return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return Ed25519KeyPair{std::string(data, static_cast<std::size_t>(size)), public_text_of(key.get())};
}

std::string public_key_of(const std::string& private_pem)
{
    return public_text_of(read_private_key(private_pem).get());
}

std::string sign_ed25519(const std::string& private_pem, std::string_view message)
{
    const KeyPtr key = read_private_key(private_pem);
    MdPtr context(EVP_MD_CTX_new());
    unsigned char signature[SIGNATURE_BYTES];
    std::size_t size = sizeof signature;
    // Ed25519 signs the message in one pass with no separate digest, hence the null digest and the
    // single EVP_DigestSign call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw LauncherError("Could not sign the manifest.");
    return std::string(reinterpret_cast<const char*>(signature), size);
}

bool verify_ed25519(std::string_view public_text, std::string_view message, std::string_view signature)
{
    const std::optional<QByteArray> bytes = public_key_bytes(public_text);
    // A malformed key or a signature of the wrong length answers false before OpenSSL is reached.
    if (!bytes || signature.size() != SIGNATURE_BYTES)
        return false;
    const KeyPtr key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(bytes->constData()), PUBLIC_KEY_BYTES));
    MdPtr context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::vector<SignatureLine> parse_signature_file(std::string_view text)
{
    std::vector<SignatureLine> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Each line is trimmed, so CRLF line ends and padding spaces are tolerated. The key is the
        // text before the first space and the signature is the rest.
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        const std::optional<std::string> key = parse_public_key(line.substr(0, space));
        const std::optional<QByteArray> signature = from_base64(trimmed(line.substr(space + 1)));
        // A line whose key does not parse, or whose signature does not decode to 64 bytes, is
        // dropped without a word. The key is kept in its normal form and the signature as raw
        // bytes.
        if (key && signature && static_cast<std::size_t>(signature->size()) == SIGNATURE_BYTES)
            lines.push_back({*key, signature->toStdString()});
    }
    return lines;
}

std::string signature_file_text(const std::vector<SignatureLine>& lines)
{
    std::string text;
    for (const SignatureLine& line : lines)
        text += line.public_text + ' ' +
                to_base64(reinterpret_cast<const unsigned char*>(line.signature.data()), line.signature.size()) + '\n';
    return text;
}

bool signature_file_verifies(std::string_view file_text, std::string_view public_text, std::string_view message)
{
    // Each line's signature is checked against the given public_text, not against the key written
    // on that line. One line that verifies is enough, and an empty or unreadable file verifies
    // nothing.
    for (const SignatureLine& line : parse_signature_file(file_text))
        if (verify_ed25519(public_text, message, line.signature))
            return true;
    return false;
}
