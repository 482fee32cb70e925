#include "streamed_archive.h"
