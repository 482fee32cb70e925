#pragma once

#include "stop_request.h"

#include <cstdint>
#include <filesystem>
#include <string>

// Members fetched and checked but not yet swapped in, kept under their SHA-256 in the install folder's
// ".emberhollow-kept", so that a job cut short (a pause, a quit, a crash, a reboot, another route to the server)
// or one fetched ahead of time never fetches them again. Kept files are hard links to the staged ones where the
// disk allows it, so keeping costs no second write; each is hashed again before it is used.
class KeptMembers {
public:
    static constexpr const char* FOLDER = ".emberhollow-kept";

    // `root` is the install folder.
    explicit KeptMembers(const std::filesystem::path& root);

    // Puts the kept bytes of size `size` and SHA-256 `sha256` at `dest` and returns true, when a kept file still
    // holds them; a kept file that no longer does is dropped. With `may_link` `dest` may become a hard link to the
    // kept file rather than a copy.
    bool place(std::uint64_t size, const std::string& sha256, const std::filesystem::path& dest, const StopFlag* stop,
               bool may_link = true) const;
    // Whether a file of `size` bytes is kept for `sha256` (not hashed: placing it checks it).
    bool holds(std::uint64_t size, const std::string& sha256) const noexcept;
    // Keeps `file`, whose bytes were just checked to hash to `sha256`. Failing to keep costs only a later fetch.
    void keep(const std::filesystem::path& file, const std::string& sha256) const noexcept;
    // Drops what was kept of `sha256` (it is in place now), and the folder once it is empty.
    void forget(const std::string& sha256) const noexcept;
    // Drops everything kept: nothing pending needs it any more.
    void clear() const noexcept;
    // Where the bytes of `sha256` are kept (whether or not they are).
    std::filesystem::path file(const std::string& sha256) const { return _file(sha256); }
    // Bytes kept, for the log and the tests.
    std::uint64_t bytes() const noexcept;

private:
    std::filesystem::path _file(const std::string& sha256) const;

    std::filesystem::path folder_;
};

// Whether the disk holding `folder` makes hard links, so that a kept member costs no room of its own (exFAT and FAT32
// make none: there it is a copy). Found once per folder by linking a file of our own there, which is removed again;
// a folder not made yet is answered by the nearest one above it. False when nothing can be tried there.
bool disk_makes_hard_links(const std::filesystem::path& folder);
