// Start-up time of the real launcher: from its exec to the first frame it draws on the X display in DISPLAY.
// Nothing in the launcher helps: the X server tells us. Every top-level window gets a DAMAGE object as it is
// created; the first damage of a mapped window is the launcher's first frame reaching the screen (Qt creates
// its windows without a background, so the server itself draws nothing into them).
// Usage: eh_bench_startup EXECUTABLE [RUNS]   (one unmeasured warm-up run comes first)
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double mapped_ms = -1;
    double frame_ms = -1;
    double cpu_ms = -1;  // user and system time of all its threads until then (counted in 10 ms clock ticks)
    long hwm_kib = -1;   // VmHWM when the first frame was seen
    long final_kib = -1; // the peak over the whole run, from wait4
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "eh_bench_startup: %s\n", what.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long status_kib_of(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// utime + stime of the whole process, from /proc/PID/stat (fields 14 and 15, after the parenthesised name).
double cpu_ms_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stol(field);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

xcb_atom_t atom(xcb_connection_t* x, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    if (!reply)
        fail(std::string("cannot intern ") + name);
    return reply->atom;
}

// A new, empty home for one run: settings, cache, log, runtime and temporary files all land in it.
std::vector<std::string> fresh_environment(const fs::path& home)
{
    fs::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700); // Qt wants its runtime folder private
    const std::vector<std::string> ours{
        "HOME=" + home.native(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").native(),
        "XDG_CONFIG_HOME=" + (home / ".config").native(),
        "XDG_CACHE_HOME=" + (home / ".cache").native(),
        "XDG_DATA_HOME=" + (home / ".local/share").native(),
        "TMPDIR=" + (home / "tmp").native(),
    };
    fs::create_directories(home / "tmp");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced =
            std::any_of(ours.begin(), ours.end(), [&](const std::string& o) { return o.rfind(name + "=", 0) == 0; });
        if (!replaced && name != "APPDATA" && name != "LOCALAPPDATA" && name != "QT_QPA_PLATFORM")
            env.push_back(entry);
    }
    env.insert(env.end(), ours.begin(), ours.end());
    return env;
}

// Ends the launcher as a player does, by closing its window; a launcher that does not go in 10 s is killed.
void close_and_reap(xcb_connection_t* x, xcb_window_t window, pid_t pid, Run& run)
{
    if (window != XCB_NONE) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(x, "WM_PROTOCOLS");
        message.data.data32[0] = atom(x, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(x);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "eh_bench_startup: the launcher did not close within 10 s; killed\n");
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        usleep(5000);
    }
    run.final_kib = usage.ru_maxrss;
}

Run run_once(xcb_connection_t* x, const char* exe, const fs::path& home)
{
    std::vector<std::string> env = fresh_environment(home);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (home / "launcher.stderr").native();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(exe), nullptr};

    Run run;
    std::set<xcb_window_t> mapped;
    std::vector<xcb_damage_damage_t> damages;
    xcb_window_t shown = XCB_NONE;
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (const int error = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()))
        fail(std::string("cannot start ") + exe + ": " + std::strerror(error));
    posix_spawn_file_actions_destroy(&actions);

    pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
    const uint8_t damage_event = xcb_get_extension_data(x, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    while (run.frame_ms < 0) {
        if (ms_since(start) > 20000) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            fail("no frame within 20 s; the launcher's output is in " + log);
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            fail("the launcher ended before it drew a frame; its output is in " + log);
        while (xcb_generic_event_t* raw = xcb_poll_for_event(x)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
            const uint8_t type = raw->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(raw);
                const xcb_damage_damage_t damage = xcb_generate_id(x);
                // Input-only windows refuse one (an error event, ignored); they never draw anyway.
                xcb_damage_create(x, damage, created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                damages.push_back(damage);
                xcb_flush(x);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(raw);
                mapped.insert(map->window);
                if (run.mapped_ms < 0)
                    run.mapped_ms = ms_since(start);
            } else if (type == damage_event) {
                const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(raw);
                if (mapped.count(damage->drawable)) {
                    run.frame_ms = ms_since(start);
                    shown = damage->drawable;
                    break;
                }
                // Drawn while unmapped: nothing a player sees; listen for the next one.
                xcb_damage_subtract(x, damage->damage, XCB_NONE, XCB_NONE);
                xcb_flush(x);
            }
        }
        if (run.frame_ms < 0)
            poll(&fd, 1, 5);
    }
    run.hwm_kib = status_kib_of(pid, "VmHWM:");
    run.cpu_ms = cpu_ms_of(pid);
    for (xcb_damage_damage_t damage : damages)
        xcb_damage_destroy(x, damage);
    close_and_reap(x, shown, pid, run);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: eh_bench_startup EXECUTABLE [RUNS]\n");
        return 2;
    }
    const char* exe = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x))
        fail("cannot connect to the X display in DISPLAY");
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x, &xcb_damage_id);
    if (!ext || !ext->present)
        fail("the X server has no DAMAGE extension");
    std::free(xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    char base_template[] = "/tmp/eh-bench-startup-XXXXXX";
    const char* base_dir = mkdtemp(base_template);
    if (!base_dir)
        fail("cannot make a temporary folder");
    const fs::path base(base_dir);

    // Warm: the executable, Qt's libraries, plugins and fonts come from the page cache in the measured runs.
    run_once(x, exe, base / "warm");
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        const Run run = run_once(x, exe, base / ("run" + std::to_string(i)));
        std::printf("run %2d: window mapped %6.1f ms, first frame %6.1f ms, CPU %4.0f ms, VmHWM %6.1f MiB (%.1f MiB at "
                    "exit)\n",
                    i + 1, run.mapped_ms, run.frame_ms, run.cpu_ms, run.hwm_kib / 1024.0, run.final_kib / 1024.0);
        results.push_back(run);
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
    xcb_disconnect(x);

    std::vector<double> frame, mapped, cpu, hwm;
    for (const Run& r : results) {
        frame.push_back(r.frame_ms);
        mapped.push_back(r.mapped_ms);
        cpu.push_back(r.cpu_ms);
        hwm.push_back(r.hwm_kib / 1024.0);
    }
    std::printf("exec to first frame: median %.0f ms (min %.0f, max %.0f) over %d runs; window mapped at median %.0f "
                "ms\n",
                median(frame), *std::min_element(frame.begin(), frame.end()),
                *std::max_element(frame.begin(), frame.end()), runs, median(mapped));
    // Other programs on the machine stretch the wall time; the CPU time the launcher used is the steadier figure.
    std::printf("CPU time of the launcher until its first frame: median %.0f ms\n", median(cpu));
    std::printf("peak memory at first frame (VmHWM): median %.1f MiB, max %.1f MiB\n", median(hwm),
                *std::max_element(hwm.begin(), hwm.end()));
    std::printf("startup_median_ms=%.0f startup_cpu_ms=%.0f startup_peak_mib=%.1f\n", median(frame), median(cpu),
                *std::max_element(hwm.begin(), hwm.end()));
    return 0;
}
