#pragma once

// The Windows shell's links (.lnk) through IShellLinkW and IPersistFile, in process. No Qt here: the pair is
// also built on its own with MinGW into the program the Wine tests run.

#include <string>

struct ShellLinkFields {
    std::wstring target;
    std::wstring arguments;
    std::wstring working_dir;
    std::wstring icon;
    int icon_index = 0;
};

// Each returns an empty text on success, else what failed and the system's code, e.g.
// "IPersistFile::Save failed (0x80070005)". COM is initialised for the call (apartment-threaded) and
// uninitialised after it.

// The user's desktop folder (FOLDERID_Desktop).
std::wstring user_desktop_folder(std::wstring& folder);
// The path of `file_name` in that folder.
std::wstring desktop_file_path(const std::wstring& file_name, std::wstring& path);
// Writes (or rewrites) the link at `link_path`.
std::wstring save_shell_link(const std::wstring& link_path, const ShellLinkFields& fields);
// Reads the link at `link_path` into `fields`.
std::wstring load_shell_link(const std::wstring& link_path, ShellLinkFields& fields);
// Deletes the file at `link_path`; a link that is not there is no failure.
std::wstring delete_shell_link(const std::wstring& link_path);
