#include "member_fetch.h"
