// The old name of geodex/ByteString.h, for sources not yet moved to it.
#pragma once

#include "geodex/ByteString.h"
