/*
 * Defines the start-up step as an empty call without effects.
 */
#include "platform/movetoapplications.h"

void MoveToApplications::Run() { }
