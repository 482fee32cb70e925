/* Stands in for emberhollow.exe in the Windows packaging tests: a windowless program that carries the launcher's
 * real resource script (icon, version, manifest). "standin SECONDS FILE" writes FILE once it runs, then stays
 * running that many seconds, like a launcher that has not quit yet. "standin record ..." writes its whole command
 * line, UTF-16, to command-line.txt beside itself, to show what the stub handed on. Built with
 * -DSTANDIN_EXIT_CODE=N it exits with N at once: a version that never comes up. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#ifndef STANDIN_EXIT_CODE
static int record_command_line(void)
{
    wchar_t path[MAX_PATH + 32];
    const DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash == NULL)
        return 1;
    wcscpy(slash + 1, L"command-line.txt");
    FILE* out = _wfopen(path, L"wb");
    if (out == NULL)
        return 1;
    const wchar_t* line = GetCommandLineW();
    const size_t written = fwrite(line, sizeof(wchar_t), wcslen(line), out);
    return fclose(out) == 0 && written == wcslen(line) ? 0 : 1;
}
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
#ifdef STANDIN_EXIT_CODE
    (void)command_line;
    return STANDIN_EXIT_CODE;
#else
    if (strncmp(command_line, "record ", 7) == 0)
        return record_command_line();
    const int seconds = atoi(command_line);
    const char* space = strchr(command_line, ' ');
    if (space != NULL) {
        FILE* started = fopen(space + 1, "w");
        if (started == NULL)
            return 1;
        fclose(started);
    }
    if (seconds > 0)
        Sleep((DWORD)seconds * 1000u);
    return 0;
#endif
}
