// The fuzz targets' check: a failed condition is reported with its line and
// aborts, which libFuzzer (and the replay program) treat as a crash.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#define CHECK(cond)                                                             \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);   \
            abort();                                                            \
        }                                                                       \
    } while (0)
