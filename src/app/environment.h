// The environment object lives in the base (util) so platform and util code can take it.
#pragma once
#include "util/environment.h"
