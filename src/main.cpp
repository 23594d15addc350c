// clockdrift: plays a 1 kHz tone for 100 s and compares the sound card's play position with the
// PC's tick count, multimedia timer and performance counter. It reads nothing: no arguments, no
// files, no environment.
#include <cstdio>

#include "driver.h"

int main() { exit_clockdrift(run_clockdrift(stdout, stderr)); }
