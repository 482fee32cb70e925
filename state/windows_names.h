#pragma once

#include <QString>

// Whether Windows takes `name` (one component of a path) as a file name of its own: no character it refuses
// or reads as a drive or stream (':'), no trailing dot or space (which it drops), no device name such as CON,
// NUL, COM1 or LPT1 (with or without an extension).
bool windows_accepts_name(const QString& name);

// Whether Windows takes every name of a relative path with "/" between names as that name; empty, "." and
// ".." components are left to the path's resolution.
bool windows_accepts_relative_path(const QString& relative);
