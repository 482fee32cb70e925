#pragma once

#include "background_cache.h"
#include "config_store.h"
#include "transfer_progress.h"

#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QStringList>

#include "stop_request.h"
#include <filesystem>

#include <memory>
#include <optional>
#include <vector>

class GameWatch;
class IconButton;
class LauncherSetup;
class LauncherHost;
class WindowSetupHost;
class QAbstractButton;
class QGraphicsBlurEffect;
class QLabel;
class QProgressBar;
class QRunnable;
class QTextEdit;
class QThreadPool;
class QTimer;
class LauncherUpdateSignals;
class UpdateCheckSignals;
class UpdateIndicatorButton;
class WorkerSignals;
struct DeliveryConfig;
enum class MessageKind;

class LauncherWindow : public QMainWindow {
    Q_OBJECT
public:
    LauncherWindow();
    ~LauncherWindow() override;

    void relayout();
    void apply_styles();
    QString selected_profile() const;
    void play();
    void check_for_updates();
    void install_or_update();
    // The repair job on the install folder; without an installed client it fails at once with a message.
    void repair();
    void show_options();
    void _perform_uninstall();
    void _maybe_prompt_shortcut();

    // Where the jobs look for update servers; tests point it at a loopback server.
    void set_delivery_config(const DeliveryConfig& config);
    bool job_running() const;
    // The number an update check's answer must carry to be shown; answers of older checks are dropped.
    quint64 current_update_check() const;
    // Shows the window in front of the others; a second start of the launcher asks for this.
    void bring_to_front();
    // The saved speed limit and the background lane's rule for whether the game runs, on the process's throttle.
    void apply_transfer_settings();
    // The player's Pause and Resume of the running job's download.
    void toggle_pause();
    // The window as the setup actions see it: install folder, profile and its lock. Tests choose a folder
    // through it as the options dialog does.
    LauncherHost& setup_host();
    // Forgets the rendered backgrounds so that the next relayout renders them again; for the relayout bench.
    void drop_rendered_backgrounds();
    // The program to start once the window has closed: the stub, when the player chose "Restart to update".
    std::optional<std::filesystem::path> restart_program() const;
    // Where this launcher keeps its versions when it updates itself (found from its own folder); tests set theirs.
    void set_versions_root(std::optional<std::filesystem::path> root);
    // How many canvas sizes have a rendered background.
    std::size_t rendered_background_sizes() const { return _bg_cache.size(); }

public slots:
    void on_update_check(bool available, const QString& msg);
    // A newer launcher is published: the notice goes on the status line while no job runs, and into the log once.
    void on_launcher_available(const QString& version, const QString& url);
    // A newer launcher was unpacked beside this one: "Restart to update" appears.
    void on_launcher_ready(const QString& version);
    void on_launcher_update_failed(const QString& version, const QString& message);
    void restart_to_update();
    void on_status(const QString& text);
    void on_progress(int value);
    void on_transfer(qint64 received, qint64 total);
    void on_done(bool ok, const QString& msg);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    IconButton* _make_hover_button(const QString& key);
    UpdateIndicatorButton* _make_update_button();
    QAbstractButton* _make_close_control();
    QAbstractButton* _make_fullscreen_control();
    void _toggle_fullscreen();
    // Accessible names and the Tab order of the window's controls.
    void _set_up_keyboard_access();
    void _name_fullscreen_control();
    void load_bg();
    // Starts reading the background and rendering it for the window's size while the constructor builds widgets.
    void _start_background_prefetch();
    void _background_step(int w, int h);
    void _connect_job_signals();
    void _start_update_timers();
    void _connect_setup_actions();
    void _schedule_shortcut_prompt();
    void _stop_jobs();
    // A folder under Program Files, without administrator rights: says why and starts nothing.
    bool _refuse_protected_folder();
    void _begin_job(bool repair);
    // Starts a job at once, on a thread of its own even when update checks fill the pool.
    void _start_job(QRunnable* job);
    // Once the window is up and the settings read: this version came up; what the versions folder no longer needs
    // goes, and a way back the stub took is said once.
    void _note_launcher_start();
    void _take_update_answer(bool available, const QString& message, quint64 check);
    // A job's result box; while the quit question is open it waits for the answer.
    void _show_job_result(const QString& title, const QString& text, MessageKind kind);
    void _set_paused(bool paused);
    void _show_pause_control(bool shown);

    std::filesystem::path wow_path;
    QString profile;
    bool profile_locked = false;
    QThreadPool* pool = nullptr;

    // Each widget has an object name, by which tests find it.
    QWidget* canvas = nullptr;
    QLabel* bg_fill = nullptr;
    QLabel* bg_main = nullptr;
    QAbstractButton* btn_close = nullptr;
    QAbstractButton* btn_fullscreen = nullptr;
    IconButton* btn_install = nullptr;
    UpdateIndicatorButton* btn_update = nullptr;
    IconButton* btn_play = nullptr;
    QTextEdit* motd_box = nullptr;
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;
    QAbstractButton* btn_restart = nullptr;
    QAbstractButton* btn_pause = nullptr;

    // Qt reserves the word "signals"; these are the jobs' notification objects.
    WorkerSignals* worker_signals = nullptr;
    UpdateCheckSignals* update_signals = nullptr;
    LauncherUpdateSignals* launcher_update_signals = nullptr;
    QTimer* _update_timer = nullptr;
    // The running download's speed, and when the progress bar's text last changed.
    TransferMeter _transfer_meter;
    TransferMeter::Clock::time_point _transfer_text_at;

    QPixmap _bg_original;
    BackgroundCache _bg_cache;
    QGraphicsBlurEffect* _bg_blur = nullptr;
    // From the start of the constructor to load_bg.
    std::unique_ptr<BackgroundPrefetch> _bg_prefetch;

    Settings _settings;
    std::optional<std::filesystem::path> _versions_root;
    QString _launcher_staging; // the launcher version a job is making ready
    QString _launcher_ready;
    QStringList _launcher_failed; // versions whose staging failed in this session: tried again next start
    bool _restart = false;
    bool _fullscreen = false;
    bool _job_running = false;
    // The running (or last) job is a repair: it neither locks the profile nor clears UPDATE.
    bool _job_is_repair = false;
    // Raised at each check and at each job's start and end: only the latest check's answer counts.
    quint64 _update_check = 0;
    // The check on its way (0: none), and whether another was asked for meanwhile; one runs at a time.
    quint64 _running_check = 0;
    // Ends the update check's download ahead of time: set when a job starts or the window closes.
    std::shared_ptr<StopFlag> _prefetch_stop = std::make_shared<StopFlag>(false);
    bool _check_wanted = false;
    struct HeldBox {
        QString title;
        QString text;
        MessageKind kind;
    };
    bool _quit_question_open = false;
    std::vector<HeldBox> _held_boxes;
    // The status the job last gave, shown again on Resume.
    QString _status_before_pause;
    bool _paused = false;
    GameWatch* _game_watch = nullptr;
    std::optional<QRect> _normal_geom;
    std::unique_ptr<DeliveryConfig> _delivery_config;
    std::unique_ptr<WindowSetupHost> _setup_host;
    std::unique_ptr<LauncherSetup> _setup;
};
