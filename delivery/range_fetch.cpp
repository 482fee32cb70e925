#include "range_fetch.h"
