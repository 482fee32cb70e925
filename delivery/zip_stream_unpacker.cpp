#include "zip_stream_unpacker.h"
