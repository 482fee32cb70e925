#include "zip_directory.h"
