/*
 * Defines the two logging categories the delivery code writes to.
 */
#include "delivery_log.h"

Q_LOGGING_CATEGORY(lcDelivery, "delivery")
Q_LOGGING_CATEGORY(lcJobs, "jobs")
