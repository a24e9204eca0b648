// The library's exported interface (declared in include/quarn.h): argument
// checks, the last-error text, and the hand-off to inspection and import.
#pragma once

#include "quarn.h"
