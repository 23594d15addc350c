// One check of a real run, as real_run_check prints it: "PASS  what: found".
#pragma once

#include <string>

struct verdict {
    bool passed = false;
    std::string what;   // what was checked, the same whatever was found
    std::string found;  // what the run showed, so that a FAIL says why and a PASS how close
};
