#include "file_check.h"
