// Shared helpers for the test executables.
#include "support/TestSupport.h"
