#include "manifest_signature.h"

#include "launcher_error.h"

#include <gtest/gtest.h>

namespace {

const std::string MESSAGE = "{\"sequence\": 4}\n";

TEST(ManifestSignature, SignedBytesVerifyOnlyWithTheirKeyAndUnchanged)
{
    const Ed25519KeyPair key = generate_ed25519_key();
    const Ed25519KeyPair other = generate_ed25519_key();
    EXPECT_EQ(public_key_of(key.private_pem), key.public_text);
    EXPECT_EQ(parse_public_key("  " + key.public_text + "\n"), key.public_text);

    const std::string signature = sign_ed25519(key.private_pem, MESSAGE);
    EXPECT_TRUE(verify_ed25519(key.public_text, MESSAGE, signature));
    EXPECT_FALSE(verify_ed25519(other.public_text, MESSAGE, signature));
    EXPECT_FALSE(verify_ed25519(key.public_text, MESSAGE + " ", signature));
    std::string flipped = signature;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(verify_ed25519(key.public_text, MESSAGE, flipped));
    EXPECT_FALSE(verify_ed25519(key.public_text, MESSAGE, signature.substr(1)));
}

TEST(ManifestSignature, MalformedKeysAreNoKeys)
{
    const std::string valid = generate_ed25519_key().public_text;
    for (const std::string& text : {std::string(), std::string("ed25519:"), valid.substr(8), "rsa:" + valid.substr(8),
                                    valid.substr(0, valid.size() - 4), valid + "AAAA", std::string("ed25519:@@@@")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_public_key(text));
        EXPECT_FALSE(verify_ed25519(text, MESSAGE, std::string(64, 'x')));
    }
    EXPECT_THROW(public_key_of("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), LauncherError);
}

TEST(ManifestSignature, FileOfTwoLinesVerifiesWithEitherKeyAndSkipsJunk)
{
    const Ed25519KeyPair old_key = generate_ed25519_key();
    const Ed25519KeyPair new_key = generate_ed25519_key();
    const std::string text = signature_file_text({{old_key.public_text, sign_ed25519(old_key.private_pem, MESSAGE)},
                                                  {new_key.public_text, sign_ed25519(new_key.private_pem, MESSAGE)}});
    ASSERT_EQ(parse_signature_file(text).size(), 2u);
    EXPECT_TRUE(signature_file_verifies(text, old_key.public_text, MESSAGE));
    EXPECT_TRUE(signature_file_verifies(text, new_key.public_text, MESSAGE));
    EXPECT_FALSE(signature_file_verifies(text, generate_ed25519_key().public_text, MESSAGE));

    const std::string junk = "garbage\n\r\n" + old_key.public_text + " not-base64!\n" +
                             text.substr(0, text.find('\n')) + "\r\n<html>404</html>";
    EXPECT_EQ(parse_signature_file(junk).size(), 1u);
    EXPECT_TRUE(signature_file_verifies(junk, old_key.public_text, MESSAGE));
    EXPECT_FALSE(signature_file_verifies("", old_key.public_text, MESSAGE));
}

} // namespace
