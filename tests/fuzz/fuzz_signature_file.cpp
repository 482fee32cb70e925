#include "fuzz_check.h"
#include "manifest_signature.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The input is a signature file as a server might answer it. No input may crash the reader, every line it
// keeps must survive writing and reading again, and none may pass for a signature by a key nobody else holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Ed25519KeyPair key = generate_ed25519_key();
    static const std::string message = "{\"sequence\": 1}";
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::vector<SignatureLine> lines = parse_signature_file(text);
    for (const SignatureLine& line : lines) {
        fuzz_require(parse_public_key(line.public_text) == line.public_text, "a kept key is in canonical form");
        fuzz_require(line.signature.size() == 64, "a kept signature has 64 bytes");
    }
    const std::vector<SignatureLine> again = parse_signature_file(signature_file_text(lines));
    fuzz_require(again.size() == lines.size(), "written lines read back");
    for (std::size_t i = 0; i < lines.size(); ++i)
        fuzz_require(again[i].public_text == lines[i].public_text && again[i].signature == lines[i].signature,
                     "written lines read back unchanged");
    fuzz_require(!signature_file_verifies(text, key.public_text, message), "no forged signature verifies");
    return 0;
}
