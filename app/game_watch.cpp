/*
 * Polls a probe on a timer once a game starts and emits running_changed when the state flips: true
 * on start, false once the probe says no.
 */
#include "game_watch.h"

GameWatch::GameWatch(QObject* parent, std::chrono::milliseconds interval)
    : QObject(parent)
{
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &GameWatch::_look);
}

void GameWatch::started(Probe still_runs)
{
    still_runs_ = std::move(still_runs);
    timer_.start();
    if (!running_) {
        running_ = true;
        emit running_changed(true);
    }
}

void GameWatch::_look()
{
    // A missing probe counts as ended.
    if (still_runs_ && still_runs_())
        return;
    timer_.stop();
    running_ = false;
    emit running_changed(false);
}
