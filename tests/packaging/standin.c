/* Stands in for emberhollow.exe in the Windows packaging tests: a windowless program that carries the launcher's
 * real resource script (icon, version, manifest). "standin SECONDS FILE" writes FILE once it runs, then stays
 * running that many seconds, like a launcher that has not quit yet. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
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
}
