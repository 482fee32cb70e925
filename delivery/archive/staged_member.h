#pragma once

#include "zip_member_reader.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

class FileCommit;

// One member's bytes, fed in order from its local header, read by the one member reader into the file `commit`
// stages for `target`. The file is staged at once (files go in place in the order staged) but opened only when the
// first byte arrives, so that many members waiting on one request hold no open files.
class StagedMember {
public:
    // `against` names what `expected` comes from, for the reader's refusals ("its index").
    StagedMember(ExpectedMember expected, std::string against, FileCommit& commit, const std::filesystem::path& target);
    // The same into `file`, a file of the job's own that no swap puts in place.
    StagedMember(ExpectedMember expected, std::string against, std::filesystem::path file);
    ~StagedMember();
    StagedMember(const StagedMember&) = delete;
    StagedMember& operator=(const StagedMember&) = delete;

    // Takes what belongs to the member; a gap after it (a room read from the directory) is let through.
    void feed(const char* data, std::size_t size);
    // Throws unless the member arrived whole and its file was written (DiskFull when the disk is full).
    void finish();

private:
    void _open();
    void _write(const char* data, std::size_t size);

    std::filesystem::path staged_;
    std::FILE* file_ = nullptr;
    bool closed_ = false;
    ZipMemberReader reader_;
};
