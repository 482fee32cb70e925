#include "setup_log.h"
