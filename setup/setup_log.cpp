/*
 * Defines the "setup" logging category used by the setup code.
 */
#include "setup_log.h"

Q_LOGGING_CATEGORY(lcSetup, "setup")
