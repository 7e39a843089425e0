#pragma once

// The account tests' helpers for asynchronous calls now live in the shared test support.
#include "TaskOutcome.h"
