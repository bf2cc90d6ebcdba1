// The old name of geodex/Exceptions.h, for sources not yet moved to it.
#pragma once

#include "geodex/Exceptions.h"
