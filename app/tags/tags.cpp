#include "app/tags/tags.h"
