#include "install_worker.h"
