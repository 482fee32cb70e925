#include "play_command.h"
