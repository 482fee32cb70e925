#include "art_pixmap.h"
