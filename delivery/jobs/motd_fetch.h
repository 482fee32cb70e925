#pragma once

#include <optional>
#include <string>

class JobContext;

// The message of the day the manifest names ("" when it names none). Nothing when the fetch fails, so the
// previous message stays; a signed manifest's message that does not match its hash fails the job.
std::optional<std::string> fetch_motd(const JobContext& context);
