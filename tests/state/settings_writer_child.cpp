// For each delay in microseconds read from stdin: starts a process that saves the two settings maps in
// turn, kills it with SIGKILL after that delay and answers "killed". The settings folder follows the
// environment. A forked writer costs far less than starting this program again for every kill.
#include "settings_writer_maps.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <csignal>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

[[noreturn]] void save_until_killed()
{
    const Settings maps[] = {settings_writer_map(0), settings_writer_map(1)};
    try {
        for (unsigned i = 1;; ++i)
            save_config(maps[i % 2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    _exit(1);
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        const long delay_us = std::stol(line);
        const pid_t writer = fork();
        if (writer < 0)
            return 2;
        if (writer == 0)
            save_until_killed();
        const timespec delay{delay_us / 1000000, (delay_us % 1000000) * 1000};
        nanosleep(&delay, nullptr);
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        std::cout << (killed ? "killed" : "failed") << std::endl;
    }
    return 0;
}
#else
int main()
{
    return 2;
}
#endif
