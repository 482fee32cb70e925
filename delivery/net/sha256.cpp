/*
 * Computes SHA-256 through OpenSSL's EVP digest context, kept in Sha256's private State so the
 * header needs no OpenSSL types. sha256_file streams a file in 1 MiB blocks through one Sha256,
 * checking the stop flag before each read. sha256_matches hashes bytes in memory and compares them
 * with same_sha256_text, ignoring case. Digests come out as lower-case hex, the only form
 * is_sha256_hex accepts.
 */
#include "sha256.h"

#include "file_open.h"
#include "launcher_error.h"
#include "path_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t HASH_BLOCK_SIZE = 1048576;

std::string read_error(const std::filesystem::path& path)
{
    // errno is read first, before the path conversion below can change it.
    const int code = errno;
    return "Cannot read " + to_qstring(path).toStdString() + ": " + errno_text(code);
}

std::string hex(const unsigned char* bytes, unsigned int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble, then low: byte 0x3a gives "3a".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

} // namespace

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256()
    : state_(std::make_unique<State>())
{
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw LauncherError("Cannot start SHA-256.");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(state_->ctx);
}

void Sha256::update(const void* data, std::size_t size)
{
    // A zero size skips OpenSSL, so an empty view with a null data pointer is fine.
    if (size > 0 && EVP_DigestUpdate(state_->ctx, data, size) != 1)
        throw LauncherError("SHA-256 failed.");
}

std::string Sha256::hex_digest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finishes the digest and starts a new one in a single test; either failing throws.
    if (EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1 ||
        EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw LauncherError("SHA-256 failed.");
    return hex(digest, length);
}

std::string sha256_file(const std::filesystem::path& file, const StopFlag* stop)
{
    std::FILE* in = open_file(file, "rb");
    if (!in)
        throw LauncherError(read_error(file));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(in, &std::fclose);
    // Reads are already whole 1 MiB blocks, so a stdio buffer would only add a copy.
    std::setvbuf(in, nullptr, _IONBF, 0);
    Sha256 hash;
    std::vector<char> block(HASH_BLOCK_SIZE);
    for (;;) {
        throw_if_stopped(stop);
        const std::size_t got = std::fread(block.data(), 1, block.size(), in);
        hash.update(block.data(), got);
        // A short read means end of file or an error, told apart by ferror. A file of exactly n
        // MiB makes one last read of 0 bytes, which adds nothing.
        if (got < block.size()) {
            if (std::ferror(in))
                throw LauncherError(read_error(file));
            break;
        }
    }
    return hash.hex_digest();
}

bool sha256_matches(std::string_view bytes, std::string_view expected_hex)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return same_sha256_text(hash.hex_digest(), expected_hex);
}

bool same_sha256_text(std::string_view a, std::string_view b)
{
    // The size test comes first because the three-iterator std::equal reads as many bytes of b as
    // a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool is_sha256_hex(std::string_view text)
{
    // Upper-case digits fail here, though same_sha256_text would accept them.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}
