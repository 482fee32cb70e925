#pragma once

#include "launcher_error.h"
#include "update_delta.h"

#include <filesystem>
#include <string>

class JobContext;

// The texts one update's steps show, as an archive install shows them.
struct UpdateStepTexts {
    std::string verifying;
    std::string applying;
};

// A patch whose result was refused was applied to a file that is not its base after all (presumed from its size):
// the update is to be planned again with its bases hashed.
class PatchBaseDiffers : public LauncherError {
public:
    PatchBaseDiffers()
        : LauncherError("An installed file is not the version its patch applies to.")
    {
    }
};

// Brings `folder` to the update at `url` as `delta` plans it, through the range fetch and one commit: patches are
// fetched first and applied against the installed files, each result checked against its member's SHA-256; then
// the members are fetched, and the files made, fetched and removed are swapped in together. Anything refused leaves
// the folder as it was. A disk without room for the staged files is refused before anything is fetched, and one
// that fills meanwhile ends the update alike: "Not enough free space on {disk}: ..." (free_space.h). A refused result
// throws PatchBaseDiffers when the installed file is not the patch's base, and refuses the update when it is. Returns
// the bytes fetched.
long long apply_update_delta(const JobContext& context, const std::string& url, const ArchiveIndex& index,
                             const UpdateDelta& delta, const std::filesystem::path& folder,
                             const UpdateStepTexts& texts);
