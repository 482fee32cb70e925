#pragma once

#include "config_store.h"

#include <filesystem>
#include <string>

class ArchiveInstall;
class JobContext;

// Applies the manifest's pending updates in order. Each one lands in `settings`' record and is saved as soon as it
// is unpacked, so that a failure later never applies it twice; `fresh_record` saves also clear the record of the
// folder before. Returns true when at least one was applied.
bool apply_updates(const JobContext& context, ArchiveInstall& archives, const std::filesystem::path& folder,
                   Settings& settings, bool fresh_record);

// The add-on pack entry of `profile`; throws "Unknown profile" when the manifest has none.
const Settings& pack_entry(const Settings& manifest, const std::string& profile);

// Unpacks the pack of `profile`; returns its SHA-256.
std::string install_pack(ArchiveInstall& archives, const Settings& pack, const std::string& profile);
