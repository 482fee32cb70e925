#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

// Path text in the platform's normal form: native separators, repeated separators and "."
// components dropped, no trailing separator except after a drive or the root; ".." kept.
QString normal_path_text(const QString& text);
QString normal_path_text(const std::filesystem::path& path);

QString to_qstring(const std::filesystem::path& path);
std::filesystem::path to_path(const QString& text);

// Archive member names, manifest ids and the publishing tool's words are UTF-8, whatever the system's
// code page: on Windows they become wide names. Elsewhere the bytes are the name.
std::filesystem::path path_from_utf8(std::string_view text);
// Well-formed UTF-8 only: no overlong forms, surrogates or cut sequences, which would name another file or none.
bool is_utf8(std::string_view text);
// The name for libraries that take UTF-8 file names (libzip): on Windows the wide name in UTF-8.
std::string utf8_file_name(const std::filesystem::path& path);

// Typed path text: trimmed; blank means no folder (an empty path).
std::filesystem::path path_from_user_text(const QString& text);

// The folder part of path text as written, either separator, for paths of another system too: "C:\\Games\\x.exe"
// -> "C:\\Games", "D:\\x.exe" -> "D:\\", "/x" -> "/"; empty when the text names no folder.
QString folder_of_path_text(const QString& text);
