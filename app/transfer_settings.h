#pragma once

#include "config_store.h"
#include "transfer_throttle.h"

// The saved speed limit on `throttle`, and the background lane's rule: while the game runs it is paused, or capped at
// "while_playing_mbps" when that is set; otherwise free.
void apply_transfer_settings(TransferThrottle& throttle, const Settings& settings, bool game_running);
