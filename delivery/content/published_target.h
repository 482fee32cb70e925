#pragma once

#include "config_store.h"
#include "http_client.h"
#include "target_list.h"

#include <optional>
#include <string>

// The target a manifest states: the list of its newest entry, the last update, or the client when it lists none.
struct PublishedTarget {
    std::string id; // the update's id, "client" for the client's list
    std::string name;
    std::string url; // the list's, on the server
    std::string sha256;
};

// Nothing when the newest entry names no list (content published by hand): the folder then follows the updates one
// by one. Throws LauncherError for a malformed list of updates.
std::optional<PublishedTarget> newest_target(const Settings& manifest);

// The list at `base_url` + target.url, whose text must hash to target.sha256. Throws LauncherError.
TargetList fetch_target_list(const std::string& base_url, const PublishedTarget& target, const HttpTimeouts& timeouts);
