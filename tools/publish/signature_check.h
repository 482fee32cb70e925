#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr int EXPIRY_WARNING_DAYS = 7;

struct SignatureReport {
    std::vector<std::string> errors;   // a launcher trusting the key refuses the folder
    std::vector<std::string> warnings; // it accepts it, for now
};

// Checks the folder as a launcher that trusts `public_text` would at `now`: a signature by that key over
// the exact bytes of the manifest, a sequence, an expiry not yet passed (a warning within a week), and a
// hash for the message of the day and every realmlist template.
SignatureReport check_signature(const std::filesystem::path& dir, const std::string& public_text,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
