#include "launcher_log.h"
