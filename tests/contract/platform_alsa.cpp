// The contract cases on a real device through ALSA: the platform's default, which needs no
// preparing. scripts/alsa/check.sh runs them against a private PulseAudio null sink.
#include "platform_under_test.h"

void begin_platform_case() {}

void end_platform_case() {}
