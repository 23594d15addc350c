// The contract cases on the real platform: DirectSound and the kernel need no preparing, and
// what a case leaks there is the platform's to count, not ours.
#include "platform_under_test.h"

void begin_platform_case() {}

void end_platform_case() {}
