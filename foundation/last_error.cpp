/*
 * Defines the process-wide failure code that fail() sets and KeepLastError restores.
 */
#include "foundation/last_error.h"

uint32_t last_error = 0;
