#include "member_targets.h"
