#pragma once

#include <QString>
#include <filesystem>

// Path text in the platform's normal form: native separators, repeated separators and "."
// components dropped, no trailing separator except after a drive or the root; ".." kept.
QString normal_path_text(const QString& text);
QString normal_path_text(const std::filesystem::path& path);

QString to_qstring(const std::filesystem::path& path);
std::filesystem::path to_path(const QString& text);

// Typed path text: trimmed; blank means no folder (an empty path).
std::filesystem::path path_from_user_text(const QString& text);
