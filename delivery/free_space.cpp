#include "free_space.h"
