#include "repair_plan.h"
