#include "archive_index.h"
