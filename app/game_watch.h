#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Whether the game PLAY started still runs: asked every few seconds from the start until it ends.
class GameWatch : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<bool()>;
    static constexpr std::chrono::milliseconds INTERVAL{3000};

    explicit GameWatch(QObject* parent = nullptr, std::chrono::milliseconds interval = INTERVAL);

    // The game was just started; `still_runs` tells whether it has not ended yet.
    void started(Probe still_runs);
    bool running() const { return running_; }

signals:
    void running_changed(bool running);

private:
    void _look();

    QTimer timer_;
    Probe still_runs_;
    bool running_ = false;
};
