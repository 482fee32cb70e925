#pragma once

#include "same_file_groups.h"
#include "stop_request.h"
#include "zip_member_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class FileCommit;

// Unpacks a zip archive into `dest` (created as needed). Every member name is checked before anything
// is written: one that would land outside `dest`, or a symbolic-link member, throws
// "Blocked unsafe zip path: {member}". The members are written to the commit step's staging folder and swapped
// in together: a reader or write failure (LauncherError) or a set `stop` (JobStopped) leaves `dest` as it was.
// Members that name one file (by case too when `names_ignore_case`) are written once, with the last one's bytes.
// With `flatten_client`, a client archive's single top folder is dropped from the names.
void safe_extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                      const StopFlag* stop = nullptr, bool names_ignore_case = file_names_ignore_case(),
                      bool flatten_client = false);

// A member to read from an archive on disk: `expected.room` bytes from its local header's offset, into `target`.
struct MemberInFile {
    std::uint64_t offset = 0;
    ExpectedMember expected; // its room known
    std::filesystem::path target;
};

// Reads the members, each from its offset by the one member reader, into `commit`'s staging folder; `against`
// names what they are checked against ("its index"). Throws LauncherError (JobStopped when stopped).
void unpack_members_from_file(const std::filesystem::path& archive, const std::vector<MemberInFile>& members,
                              const std::string& against, const StopFlag* stop, FileCommit& commit);
