#include "range_server.h"
