#include "worker_signals.h"
