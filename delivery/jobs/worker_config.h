#pragma once

#include "downloader.h"
#include "free_space.h"
#include "manifest.h"
#include "signed_manifest.h"
#include "stop_request.h"
#include "update_servers.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Where a job looks for its server and how long it waits. The launcher uses the defaults;
// tests point a job at a loopback server and shorten the waits.
struct DeliveryConfig {
    std::vector<std::string> base_urls = UPDATE_BASE_URLS();
    TransferTuning tuning{};
    // The throttle's lane every archive byte of the job passes: the player's jobs are foreground.
    TransferLane lane = TransferLane::foreground;
    // The server choice's and the message of the day's time-outs bound their whole fetch as well.
    std::chrono::milliseconds server_timeout{2000};
    std::chrono::milliseconds motd_timeout{8000};
    // The longest a manifest or realmlist template fetch may take, however the server trickles it.
    std::chrono::milliseconds fetch_deadline{MANIFEST_DEADLINE};
    // The public key manifests must be signed by; "" takes them unsigned.
    std::string manifest_key = built_in_manifest_key();
    // Parent of the job's download folders; empty means the system's temporary folder.
    std::filesystem::path temp_root{};
    // Asked before a download for the room on the install folder's and the temporary folder's disks.
    FreeSpaceQuery free_space = disk_space_of;
    // The running launcher's version; the update check says when the manifest offers a newer one. "" asks nothing.
    std::string launcher_version{};
    // Shared by every job the window starts; set once, when the launcher quits.
    std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>(false);
};
