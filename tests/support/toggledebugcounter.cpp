/*
 * Counts the calls of the slot in a public member that tests read.
 */
#include "toggledebugcounter.h"

void ToggleDebugCounter::toggleDebug() { ++toggles; }
