#include "launcher_window.h"

#include "launcher_log.h"

#include "art_pixmap.h"
#include "fel_theme.h"
#include "folder_lock.h"
#include "game_watch.h"
#include "icon_button.h"
#include "launcher_settings.h"
#include "launcher_setup.h"
#include "launcher_update.h"
#include "locations.h"
#include "path_text.h"
#include "play_command.h"
#include "running_game.h"
#include "transfer_settings.h"
#include "transfer_throttle.h"
#include "update_indicator_button.h"
#include "window_geometry.h"
#include "window_move_resize_filter.h"
#include "window_setup_host.h"
#include "worker_config.h"

#include <QCoreApplication>
#include <QGraphicsBlurEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTextEdit>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

QString asset(const char* name)
{
    return to_qstring(asset_path(name));
}

// The artwork the constructor reads, in the order it reads it: the image controls and plates, and on a dense screen
// their sharp variants. The background has a thread of its own (BackgroundPrefetch).
QStringList window_art(qreal device_pixel_ratio)
{
    QStringList controls;
    for (const char* key : {"close", "fullscreen", "install", "update", "play"})
        controls << to_qstring(asset_path(BUTTON_IMAGES().value(QLatin1String(key)).first.toStdString()));
    QStringList paths = controls;
    if (device_pixel_ratio != 1) {
        for (const QString& path : controls)
            paths << art_variant_path(path, device_pixel_ratio);
    }
    return paths;
}

// The GUI thread decodes too (whatever no worker started on), so one core is left to it.
int art_workers()
{
    return std::clamp(QThread::idealThreadCount() - 1, 1, 3);
}

QString fallback_control_style(const char* selector, const char* colour)
{
    return QStringLiteral("%1 { background: rgba(0,0,0,120); color: %2; border: 1px solid rgba(0,255,128,80);"
                          " border-radius: 6px; font-weight: 700; }\n"
                          "%1:hover { background: rgba(0,0,0,170); border: 1px solid rgba(0,255,128,140); }\n"
                          "%1:pressed { background: rgba(0,0,0,200); }\n"
                          "%1:focus { border: 1px solid rgb(236, 196, 110); }")
        .arg(QLatin1String(selector), QLatin1String(colour));
}

} // namespace

LauncherWindow::LauncherWindow()
{
    create_install_marker_file();
    setWindowTitle(QStringLiteral("Emberhollow"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setMinimumSize(1024, 640);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableGeometry().size();
        resize(initial_window_size(&available));
    } else {
        resize(initial_window_size(nullptr));
    }
    _start_background_prefetch();
    const ArtPrefetch art(window_art(devicePixelRatioF()), art_workers());

    _settings = load_config();
    const std::string stored_path = install_folder_text(_settings);
    if (!stored_path.empty())
        wow_path = to_path(QString::fromStdString(stored_path));
    else
        wow_path = find_wow_install().value_or(locations().DEFAULT_WOW_GUESS);
    profile = QString::fromStdString(chosen_profile(_settings)).toLower();
    if (profile.isEmpty())
        profile = QStringLiteral("minimal");
    profile_locked = ::profile_locked(_settings);

    pool = QThreadPool::globalInstance();
    _delivery_config = std::make_unique<DeliveryConfig>();
    _delivery_config->launcher_version = launcher_version().toStdString();
    _versions_root =
        versions_root_of(to_path(QCoreApplication::applicationDirPath()), launcher_version().toStdString());
    _connect_job_signals();

    canvas = new QWidget(this);
    canvas->setObjectName(QStringLiteral("canvas"));
    // The canvas holds the focus of a window just opened, so the first Tab lands on INSTALL/SETUP, marked.
    canvas->setFocusPolicy(Qt::ClickFocus);
    setCentralWidget(canvas);
    bg_fill = new QLabel(canvas);
    bg_fill->setObjectName(QStringLiteral("bgFill"));
    bg_fill->setScaledContents(false);
    bg_fill->setAlignment(Qt::AlignCenter);
    bg_fill->setStyleSheet(QStringLiteral("background: black;"));
    bg_main = new QLabel(canvas);
    bg_main->setObjectName(QStringLiteral("bgMain"));
    bg_main->setScaledContents(false);
    bg_main->setAlignment(Qt::AlignCenter);
    bg_main->setStyleSheet(QStringLiteral("background: transparent;"));

    btn_close = _make_close_control();
    connect(btn_close, &QAbstractButton::clicked, this, &QWidget::close);
    btn_fullscreen = _make_fullscreen_control();
    connect(btn_fullscreen, &QAbstractButton::clicked, this, &LauncherWindow::_toggle_fullscreen);
    install_move_resize_filter(this, canvas, bg_fill, bg_main);

    btn_install = _make_hover_button(QStringLiteral("install"));
    btn_install->setObjectName(QStringLiteral("installBtn"));
    btn_update = _make_update_button();
    btn_update->setObjectName(QStringLiteral("updateBtn"));
    btn_play = _make_hover_button(QStringLiteral("play"));
    btn_play->setObjectName(QStringLiteral("playBtn"));
    connect(btn_play, &QAbstractButton::clicked, this, &LauncherWindow::play);
    connect(btn_update, &QAbstractButton::clicked, this, &LauncherWindow::install_or_update);
    _connect_setup_actions();

    motd_box = new QTextEdit(canvas);
    motd_box->setObjectName(QStringLiteral("motdBox"));
    motd_box->setReadOnly(true);
    motd_box->setText(QString::fromStdString(last_motd(_settings).value_or("")));
    status = new QLabel(QStringLiteral("Ready."), canvas);
    status->setObjectName(QStringLiteral("statusLine"));
    // Status texts carry update names from the server and folder names: never markup.
    status->setTextFormat(Qt::PlainText);
    progress = new QProgressBar(canvas);
    progress->setObjectName(QStringLiteral("progressBar"));
    progress->setValue(0);
    auto* restart = new QPushButton(QStringLiteral("Restart to update"), canvas);
    restart->setObjectName(QStringLiteral("restartBtn"));
    restart->setCursor(Qt::PointingHandCursor);
    restart->setAccessibleDescription(QStringLiteral("Closes the launcher and starts its new version."));
    restart->hide();
    connect(restart, &QAbstractButton::clicked, this, &LauncherWindow::restart_to_update);
    btn_restart = restart;
    auto* pause = new QPushButton(QStringLiteral("Pause"), canvas);
    pause->setObjectName(QStringLiteral("pauseBtn"));
    pause->setCursor(Qt::PointingHandCursor);
    pause->setAccessibleDescription(QStringLiteral("Holds the download until Resume is pressed."));
    pause->hide();
    connect(pause, &QAbstractButton::clicked, this, &LauncherWindow::toggle_pause);
    btn_pause = pause;
    _set_up_keyboard_access();
    _game_watch = new GameWatch(this);
    connect(_game_watch, &GameWatch::running_changed, this, [this](bool running) {
        qCInfo(lcApp) << (running ? "The game runs: background downloads wait" : "The game ended");
        apply_transfer_settings();
    });
    apply_transfer_settings();

    apply_styles();
    load_bg();
    // The canvas takes the window's size only when the layout runs; run it now, so the background is rendered
    // once, at the size the window shows with, instead of also at the canvas's unlaid-out 100 x 30.
    if (layout())
        layout()->activate();
    relayout();
    _start_update_timers();
    _schedule_shortcut_prompt();
    // After show(): the window is up and the settings were read above.
    QTimer::singleShot(0, this, &LauncherWindow::_note_launcher_start);
}

void LauncherWindow::_set_up_keyboard_access()
{
    btn_install->setAccessibleName(QStringLiteral("Install or set up"));
    btn_install->setAccessibleDescription(
        QStringLiteral("Opens the options: install folder, add-on profile, repair and uninstall."));
    btn_play->setAccessibleName(QStringLiteral("Play"));
    btn_play->setAccessibleDescription(QStringLiteral("Starts the game."));
    btn_close->setAccessibleName(QStringLiteral("Close"));
    btn_close->setAccessibleDescription(QStringLiteral("Closes the launcher."));
    btn_fullscreen->setAccessibleDescription(QStringLiteral("Switches between full screen and a window."));
    _name_fullscreen_control();
    motd_box->setAccessibleName(QStringLiteral("Message of the day"));
    progress->setAccessibleName(QStringLiteral("Progress"));

    // Left to right along the row of plates, then the window controls; the message of the day last.
    const QList<QWidget*> order{btn_install, btn_play,  btn_update,     btn_restart,
                                btn_pause,   btn_close, btn_fullscreen, motd_box};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    canvas->setFocus();
}

void LauncherWindow::_name_fullscreen_control()
{
    btn_fullscreen->setAccessibleName(_fullscreen ? QStringLiteral("Leave full screen")
                                                  : QStringLiteral("Full screen"));
}

LauncherWindow::~LauncherWindow()
{
    // Running jobs report through objects this window owns; none may keep it waiting for a time-out.
    _stop_jobs();
}

QAbstractButton* LauncherWindow::_make_close_control()
{
    QAbstractButton* control = nullptr;
    if (fs::exists(asset_path("close.png"))) {
        control = new IconButton(asset("close.png"), asset("close_hover.png"), canvas);
        control->setFixedSize(36, 36);
    } else {
        auto* text = new QPushButton(QString(QChar(0x2715)), canvas);
        text->setFixedSize(34, 26);
        text->setCursor(Qt::PointingHandCursor);
        text->setStyleSheet(fallback_control_style("QPushButton", "#e8e8e8"));
        control = text;
    }
    control->setObjectName(QStringLiteral("closeBtn"));
    return control;
}

QAbstractButton* LauncherWindow::_make_fullscreen_control()
{
    QAbstractButton* control = nullptr;
    if (fs::exists(asset_path("fullscreen.png"))) {
        control = new IconButton(asset("fullscreen.png"), asset("fullscreen_hover.png"), canvas);
        control->setFixedSize(36, 36);
    } else {
        auto* text = new QToolButton(canvas);
        text->setText(QString(QChar(0x26F6)));
        text->setFixedSize(34, 26);
        text->setCursor(Qt::PointingHandCursor);
        text->setToolTip(QStringLiteral("Toggle fullscreen"));
        QFont font = text->font();
        font.setBold(true);
        font.setPointSize(11);
        text->setFont(font);
        text->setFocusPolicy(Qt::TabFocus);
        text->setStyleSheet(fallback_control_style("QToolButton", "#9CFFD2"));
        control = text;
    }
    control->setObjectName(QStringLiteral("fsBtn"));
    return control;
}

IconButton* LauncherWindow::_make_hover_button(const QString& key)
{
    const auto& [normal, hover] = BUTTON_IMAGES().value(key);
    auto* button = new IconButton(to_qstring(asset_path(normal.toStdString())),
                                  to_qstring(asset_path(hover.toStdString())), canvas);
    button->setToolTip(QString());
    return button;
}

UpdateIndicatorButton* LauncherWindow::_make_update_button()
{
    const auto& [normal, glow] = BUTTON_IMAGES().value(QStringLiteral("update"));
    auto* button = new UpdateIndicatorButton(to_qstring(asset_path(normal.toStdString())),
                                             to_qstring(asset_path(glow.toStdString())), canvas);
    button->setToolTip(QString());
    return button;
}

void LauncherWindow::apply_styles()
{
    setStyleSheet(QStringLiteral(
        "QMainWindow { background: #000; }\n"
        "QTextEdit { background: #0a0e0c; color: #e8f5e9; border: 1px solid rgba(42, 122, 74, 160);"
        " border-radius: 10px; padding: 10px; }\n"
        "QLabel { color: #e8f5e9; font-weight: 600; background: rgba(0,0,0,0); }\n"
        "QProgressBar { background: rgba(10, 14, 12, 180); color: #e8f5e9; border: 1px solid rgba(42, 122, 74, 160);"
        " border-radius: 8px; text-align: center; }\n"
        "QProgressBar::chunk { background: rgba(42, 122, 74, 200); }\n"
        "QPushButton#restartBtn, QPushButton#pauseBtn { background: rgba(42, 122, 74, 220); color: #e8f5e9;"
        " font-weight: 600; border: 1px solid rgba(120, 200, 140, 200); border-radius: 6px; padding: 2px 8px; }\n"
        "QPushButton#restartBtn:hover, QPushButton#restartBtn:focus, QPushButton#pauseBtn:hover,"
        " QPushButton#pauseBtn:focus { background: rgba(60, 160, 96, 240); }"));
}

void LauncherWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    relayout();
}

void LauncherWindow::relayout()
{
    const int w = canvas->width();
    const int h = canvas->height();
    bg_fill->setGeometry(0, 0, w, h);
    bg_main->setGeometry(0, 0, w, h);
    _background_step(w, h);

    const WindowGeometry g = compute_window_geometry(w, h, btn_close->size(), btn_fullscreen->size());
    motd_box->setGeometry(g.motd);
    btn_install->setGeometry(g.install);
    btn_play->setGeometry(g.play);
    btn_update->setGeometry(g.update);
    for (IconButton* button : {btn_install, btn_play, static_cast<IconButton*>(btn_update)})
        button->setIconSize(button->size());
    status->setGeometry(g.status);
    // The pause control takes the bar's right end, as wide as its longer text so it does not jump.
    QRect bar = g.progress;
    if (!btn_pause->isHidden()) {
        const QFontMetrics metrics(btn_pause->font());
        const int pause_width = std::max(metrics.horizontalAdvance(QStringLiteral("Resume")),
                                         metrics.horizontalAdvance(QStringLiteral("Pause"))) +
                                32;
        btn_pause->setGeometry(bar.right() + 1 - pause_width, bar.top(), pause_width, bar.height());
        bar.setRight(bar.right() - pause_width - 6);
    }
    progress->setGeometry(bar);
    // Above the status line, at its right end.
    const int restart_width = btn_restart->sizeHint().width() + 16;
    btn_restart->setGeometry(g.status.right() + 1 - restart_width, g.status.top() - 30, restart_width, 26);
    btn_close->move(g.close);
    btn_fullscreen->move(g.fullscreen);
}

void LauncherWindow::_start_background_prefetch()
{
    const fs::path picture = asset_path("duduredo_bg.png");
    // The thread scales the picture in its pixmap's format, which is RGB32 on 24- and 32-bit screens; elsewhere
    // load_bg and the first relayout do the work themselves.
    if (!fs::exists(picture) || QPixmap(1, 1).toImage().format() != QImage::Format_RGB32)
        return;
    // The canvas fills the frameless window; the window's ratio before it shows is what load_bg reads at.
    _bg_prefetch = std::make_unique<BackgroundPrefetch>(to_qstring(picture), devicePixelRatioF(), size());
}

void LauncherWindow::load_bg()
{
    _bg_original = QPixmap();
    if (const std::unique_ptr<BackgroundPrefetch> prefetch = std::move(_bg_prefetch)) {
        BackgroundPrefetch::Result read = prefetch->take();
        _bg_original = QPixmap::fromImage(std::move(read.picture));
        if (!read.layers.main.isNull())
            _bg_cache.put(prefetch->canvas().width(), prefetch->canvas().height(), prefetch->device_pixel_ratio(),
                          background_layers_of(read.layers));
        return;
    }
    const fs::path picture = asset_path("duduredo_bg.png");
    // Before the window is shown its ratio is the highest of any screen, so a dense screen gets the 2x picture.
    if (fs::exists(picture))
        _bg_original = load_art_pixmap(to_qstring(picture), devicePixelRatioF());
}

void LauncherWindow::_background_step(int w, int h)
{
    if (_bg_original.isNull() || w <= 0 || h <= 0)
        return;
    const BackgroundLayers& layers = _bg_cache.layers(_bg_original, w, h, devicePixelRatioF());
    bg_fill->setPixmap(layers.fill);
    bg_main->setPixmap(layers.main);
    // Where the opaque picture covers the whole canvas the blurred layer beneath never shows: marked opaque, the
    // picture spares Qt painting and blurring that layer on every frame.
    const bool covers = !layers.main.hasAlphaChannel() && layers.main.deviceIndependentSize() == QSizeF(w, h);
    bg_main->setAttribute(Qt::WA_OpaquePaintEvent, covers);
    if (!_bg_blur) {
        _bg_blur = new QGraphicsBlurEffect(bg_fill);
        _bg_blur->setBlurRadius(18);
        bg_fill->setGraphicsEffect(_bg_blur);
        bg_fill->setStyleSheet(QStringLiteral("background: rgba(0,0,0,160);"));
    }
    bg_fill->lower();
    bg_main->raise();
    for (QWidget* widget :
         std::initializer_list<QWidget*>{motd_box, status, progress, btn_restart, btn_pause, btn_install, btn_update,
                                         btn_play, btn_close, btn_fullscreen})
        widget->raise();
}

void LauncherWindow::drop_rendered_backgrounds()
{
    _bg_cache = BackgroundCache();
}

void LauncherWindow::_toggle_fullscreen()
{
    if (!_fullscreen) {
        _normal_geom = geometry();
        _fullscreen = true;
        showFullScreen();
    } else {
        _fullscreen = false;
        showNormal();
        if (_normal_geom)
            setGeometry(*_normal_geom);
    }
    _name_fullscreen_control();
}

QString LauncherWindow::selected_profile() const
{
    if (profile == QLatin1String("minimal") || profile == QLatin1String("full"))
        return profile;
    return QStringLiteral("minimal");
}

void LauncherWindow::play()
{
    // A launcher killed while it swapped files in leaves the old ones aside: put them back before the game runs.
    // Not while a download ahead of time or another launcher's job holds the folder: its staging is in use.
    finish_interrupted_commits_if_free(wow_path);
    const auto exe = find_wow_exe(wow_path);
    if (!exe) {
        fel_message(this, QStringLiteral("WoW not found"),
                    QStringLiteral("Could not find Wow.exe in:\n%1\n\nClick INSTALL/SETUP to set the folder.")
                        .arg(normal_path_text(wow_path)),
                    MessageKind::Error);
        return;
    }
    qint64 pid = 0;
    const QString failure = start_client(*exe, &pid);
    if (!failure.isEmpty()) {
        fel_message(this, QLatin1String(PLAY_FAILED_TITLE), play_failure_text(failure), MessageKind::Error);
        return;
    }
    // The started process where the platform tells its id (Wine's, off Windows), else the client in the process list.
    const fs::path folder = wow_path;
    _game_watch->started([folder, pid] { return process_runs(pid) || game_runs(folder); });
}

void LauncherWindow::apply_transfer_settings()
{
    ::apply_transfer_settings(transfer_throttle(), load_config(), _game_watch->running());
    // A download ahead held for the whole game session would keep a pool thread all that time: it ends here, and the
    // first check after the game takes it up from what it kept.
    if (transfer_throttle().paused(TransferLane::background))
        _prefetch_stop->store(true);
}

void LauncherWindow::on_status(const QString& text)
{
    // The job goes on to its next step; the pause holds its next download, and Resume shows this step.
    if (_paused) {
        _status_before_pause = text;
    } else {
        status->setText(text);
        _show_pause_control(false);
    }
    // Each step starts with its status; the bytes and speed belong to the download before it.
    _transfer_meter.reset();
    _transfer_text_at = {};
    progress->setFormat(QStringLiteral("%p%"));
}

void LauncherWindow::on_transfer(qint64 received, qint64 total)
{
    _show_pause_control(true);
    const auto now = TransferMeter::Clock::now();
    _transfer_meter.add(received, now);
    // Blocks arrive hundreds of times a second; a text that changes four times a second can be read.
    if (now - _transfer_text_at < std::chrono::milliseconds(250) && received != total)
        return;
    _transfer_text_at = now;
    progress->setFormat(transfer_progress_text(received, total, _transfer_meter.bytes_per_second()));
}

void LauncherWindow::on_progress(int value)
{
    progress->setValue(value);
}

void LauncherWindow::bring_to_front()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void LauncherWindow::toggle_pause()
{
    _set_paused(!_paused);
}

void LauncherWindow::_set_paused(bool paused)
{
    if (paused == _paused)
        return;
    _paused = paused;
    transfer_throttle().set_paused(TransferLane::foreground, paused);
    btn_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (paused) {
        _status_before_pause = status->text();
        status->setText(QStringLiteral("Paused"));
    } else {
        status->setText(_status_before_pause);
    }
    qCInfo(lcApp) << (paused ? "Download paused" : "Download resumed");
}

void LauncherWindow::_show_pause_control(bool shown)
{
    if (btn_pause->isHidden() != shown)
        return;
    btn_pause->setVisible(shown);
    relayout();
}
