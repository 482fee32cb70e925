#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

using ZipMembers = std::vector<std::pair<std::string, std::string>>;

// Writes a real zip archive holding `members` (name, content); a name ending in "/" is a folder.
void make_zip(const std::filesystem::path& path, const ZipMembers& members);

// SHA-256 of a file by Qt's own implementation, to cross-check what the tool writes.
std::string qt_sha256(const std::filesystem::path& path);

std::string file_text(const std::filesystem::path& path);

// Runs the tool in-process; `out` and `err` receive what it prints.
int publish_cmd(const std::vector<std::string>& words, std::string* out = nullptr, std::string* err = nullptr);

// Inputs for a complete content folder: a client in one top folder, two updates, both add-on packs.
struct DemoInputs {
    std::filesystem::path client;
    std::filesystem::path update1;
    std::filesystem::path update2;
    std::filesystem::path minimal;
    std::filesystem::path full;
};
DemoInputs make_demo_inputs(const std::filesystem::path& folder);

// Publishes everything of `inputs` into `dir`, failing the test on any non-zero exit.
void publish_everything(const std::filesystem::path& dir, const DemoInputs& inputs);

// A client folder or a client archive's content: name to bytes.
using Files = std::map<std::string, std::string>;

// Writes `files` below `root`.
void write_tree(const std::filesystem::path& root, const Files& files);

// `bytes` with a short run changed at `at`.
std::string changed_at(std::string bytes, std::size_t at, const std::string& run = "CHANGED!");

// Initialises `dir` and publishes a client archive (written at `archive`) of `files`, inside the folder `top` when
// given; .MPQ files stored, as game data archives are.
void publish_client_files(const std::filesystem::path& dir, const std::filesystem::path& archive, const Files& files,
                          const std::string& top = "");
