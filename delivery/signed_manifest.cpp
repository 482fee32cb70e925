#include "signed_manifest.h"
