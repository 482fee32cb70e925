/*
 * Sets the throttle's overall limit and its background lane from the saved settings and whether
 * the game is running.
 */
#include "transfer_settings.h"

#include "launcher_settings.h"

void apply_transfer_settings(TransferThrottle& throttle, const Settings& settings, bool game_running)
{
    throttle.set_limit(transfer_speed_limit(settings));
    // With the game stopped the background cap is 0 and the lane stays unpaused.
    const long long while_playing = game_running ? while_playing_limit(settings) : 0;
    throttle.set_background_limit(while_playing);
    throttle.set_paused(TransferLane::background, game_running && while_playing == 0);
}
