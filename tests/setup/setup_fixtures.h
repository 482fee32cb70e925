#pragma once

#include "launcher_host.h"
#include "process_runner.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

// Points one environment variable elsewhere for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name)
        , old_(qgetenv(name))
        , had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// The window side of the setup actions, recorded.
class FakeHost : public LauncherHost {
public:
    QWidget* dialog_parent() override { return &window; }
    std::filesystem::path install_folder() const override { return folder; }
    void set_install_folder(const std::filesystem::path& f) override { folder = f; }
    QString profile() const override { return profile_; }
    void set_profile(const QString& p) override { profile_ = p; }
    bool profile_locked() const override { return locked; }
    void set_profile_locked(bool l) override { locked = l; }
    void clear_settings_copy() override { settings_cleared = true; }
    void set_status(const QString& text) override { statuses << text; }
    void set_progress(int percent) override { progress.push_back(percent); }
    void check_for_updates() override { ++update_checks; }
    void close_later(int msec) override { close_delays.push_back(msec); }
    bool job_running() const override { return running; }
    void start_repair() override { ++repairs; }
    void transfer_settings_changed() override { ++transfer_changes; }

    QWidget window;
    std::filesystem::path folder;
    QString profile_ = QStringLiteral("minimal");
    bool locked = false;
    bool settings_cleared = false;
    QStringList statuses;
    std::vector<int> progress;
    int update_checks = 0;
    std::vector<int> close_delays;
    bool running = false;
    int repairs = 0;
    int transfer_changes = 0;
};

// Records every program the code under test would start; nothing is ever started.
class FakeRunner : public ProcessRunner {
public:
    struct NativeCall {
        QString program;
        QString arguments;
        QString working_dir;
        EnvironmentVariables environment;
    };

    bool start_detached_native(const QString& program, const QString& arguments, const QString& working_dir,
                               const EnvironmentVariables& environment) override
    {
        detached_native.push_back({program, arguments, working_dir, environment});
        return detached_ok;
    }
    bool open_with_desktop(const QString& path) override
    {
        opened << path;
        return true;
    }

    bool detached_ok = true;
    std::vector<NativeCall> detached_native;
    QStringList opened;
};

// Answers the modal dialogs that `action` opens, one handler per dialog in order of appearance. Handlers
// run from the event loop, so a handler may open (and the script then answer) a nested dialog.
class ModalScript {
public:
    using Handler = std::function<void(QWidget*)>;

    ModalScript& then(Handler handler)
    {
        handlers_.push_back(std::move(handler));
        return *this;
    }
    // Runs `action`; returns how many dialogs appeared. A dialog beyond the script is rejected and counted.
    int run(const std::function<void()>& action);

private:
    std::vector<Handler> handlers_;
};

// Handler helpers.
ModalScript::Handler click_button(const char* object_name);
ModalScript::Handler reject_dialog();
// Records the title and text of a message box and presses its default button.
struct SeenMessage {
    QString title;
    QString text;
    int icon = 0;
    Qt::TextFormat textFormat = Qt::AutoText;
};
ModalScript::Handler read_message(SeenMessage& seen);
