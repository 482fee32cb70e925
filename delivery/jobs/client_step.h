#pragma once

#include "config_store.h"

#include <QSize>

#include <filesystem>
#include <string>

class ArchiveInstall;
class JobContext;

// The client step: a folder without Wow.exe gets the manifest's client archive, then a default Config.wtf sized
// for `screen`. Returns true when it installed the client; throws when the manifest has none or the archive
// holds no Wow.exe.
bool ensure_client_present(const JobContext& context, ArchiveInstall& archives, const std::filesystem::path& folder,
                           QSize screen);

// Writes WTF/Config.wtf unless the folder has one; a failure is logged and never stops an install.
void ensure_default_config(const std::filesystem::path& folder, QSize screen);
