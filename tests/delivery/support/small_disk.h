#pragma once

#include <cstdint>
#include <filesystem>

// A real disk of `bytes` bytes for the full-disk tests: a tmpfs mounted on `at` (made when missing) and unmounted
// again when the SmallDisk goes. Mounting needs root; mounted() tells whether it worked, and a test skips without it.
class SmallDisk {
public:
    SmallDisk(std::filesystem::path at, std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return at_; }
    // Bytes this user may still write there.
    std::uint64_t available() const;
    // Writes a file of its own there ("filler") until about `left` bytes stay free, as another program would.
    void fill_until(std::uint64_t left) const;
    // Removes what fill_until wrote.
    void empty_filler() const;

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};
