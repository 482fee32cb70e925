#pragma once

#include <QLoggingCategory>

// Servers, manifests and transfers.
Q_DECLARE_LOGGING_CATEGORY(lcDelivery)
// The install, repair and update-check jobs.
Q_DECLARE_LOGGING_CATEGORY(lcJobs)
