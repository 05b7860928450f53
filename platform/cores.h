// The processor cores this process may run on.
#pragma once

// The cores of the process's CPU affinity, or the machine's hardware
// threads when the affinity cannot be read; at least 1. Reads the system
// on each call; any thread.
int platform_available_cores();
