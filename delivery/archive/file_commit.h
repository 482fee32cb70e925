#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The one way files reach the install folder. A job writes an archive's files into a staging folder on the
// install folder's disk and checks them; commit() then swaps them in so that the folder ends either all old or
// all new for that archive. The files replaced are kept aside until every new one is in place, and put back if
// any step fails. A small journal in the staging folder lets the next start finish an interrupted swap:
// finish_interrupted_commits() puts the old files back, or removes what a completed swap left. A commit leaves other
// staging folders alone: the jobs recover once, under the folder's lock, before they stage (folder_lock.h).
class FileCommit {
public:
    // `root` is the install folder; it is created when missing. Staged targets lie below it as MemberTargets plans
    // them: absolute, links resolved.
    explicit FileCommit(std::filesystem::path root);
    // A commit that did not take place removes its staging folder, unless a failed swap left files to put back.
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Where to write the new bytes of `target`, a file below the root. Files go in place in the order staged.
    std::filesystem::path stage(const std::filesystem::path& target);
    // A file below the root that the swap removes (kept aside like a replaced file until the swap is done).
    void remove(const std::filesystem::path& target);
    // A folder the archive holds, made when the swap begins.
    void add_folder(const std::filesystem::path& folder);
    // A path in the staging folder for a file of the job's own, such as a patch, gone with the staging folder.
    std::filesystem::path scratch();
    const std::filesystem::path& root() const { return root_; }

    // Swaps every staged file in. Not interrupted by a stop request: it is over in moments, and a half-done swap
    // is what it exists to prevent. Throws LauncherError after putting the old files back.
    void commit();

    // Called before each step of a swap with its number, from 0; tests end the process there.
    static void set_step_hook(std::function<void(int step)> hook);

    static constexpr const char* STAGING_PREFIX = ".emberhollow-staging-";

private:
    struct File {
        std::filesystem::path target;
        bool existed = false;
        bool removed = false; // removed, with nothing staged in its place
    };

    std::filesystem::path _staged(std::size_t i) const;
    void _write_journal(const char* state) const;
    void _swap();

    std::filesystem::path root_;
    std::filesystem::path staging_;
    bool created_root_ = false;
    bool keep_staging_ = false;
    bool committed_ = false;
    std::vector<File> files_;
    std::vector<std::filesystem::path> folders_;
    int scratch_files_ = 0;
};

// Puts back what an interrupted swap in `root` replaced, and removes staging folders a killed or failed job left.
// Runs before a job or the game touches the folder, only by the holder of its lock (every staging folder there is
// then a leftover); a missing folder has nothing to put back. Returns false when a staging folder's swap could not be
// undone (it stays for the next try).
bool finish_interrupted_commits(const std::filesystem::path& root);
