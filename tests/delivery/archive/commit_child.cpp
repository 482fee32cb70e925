// For each line "ROOT STEP" read from stdin: forks a process that swaps the new files of commit_child_files.h into
// ROOT and is killed there: by itself at swap step STEP when STEP >= 0, else by this program after -STEP
// microseconds. Answers "killed" or "finished". Forking keeps each kill far cheaper than starting a program.
#include "commit_child_files.h"
#include "file_commit.h"
#include "file_open.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

[[noreturn]] void commit_new_files(const std::filesystem::path& root, int kill_at)
{
    try {
        if (kill_at >= 0)
            FileCommit::set_step_hook([kill_at](int step) {
                if (step == kill_at)
                    std::raise(SIGKILL);
            });
        FileCommit commit(root);
        for (const auto& [name, bytes] : commit_child_new_files()) {
            std::FILE* file = open_file(commit.stage(root / name), "wb");
            if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
                _exit(3);
        }
        commit.remove(root / commit_child_removed_file());
        commit.commit();
        _exit(0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    _exit(1);
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string root;
        long step = 0;
        words >> root >> step;
        const pid_t child = fork();
        if (child < 0)
            return 2;
        if (child == 0)
            commit_new_files(root, static_cast<int>(step));
        if (step < 0) {
            const timespec wait{0, -step * 1000};
            nanosleep(&wait, nullptr);
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            return 3;
        std::cout << (WIFSIGNALED(status) ? "killed" : "finished") << std::endl;
    }
    return 0;
}
#else
int main()
{
    return 2;
}
#endif
