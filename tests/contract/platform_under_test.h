// What a contract case does to the platform around it; the build links one side. On the simulated card:
// a fresh simulated machine on virtual time before every case, and afterwards a check that the
// case released every interface and closed every event. On Windows: nothing, the real platform
// needs no preparing.
#pragma once

void begin_platform_case();
void end_platform_case();
