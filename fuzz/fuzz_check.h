// CHECK for the fuzz targets: a broken invariant prints where and aborts, so
// libFuzzer saves the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                                                        \
    do {                                                                                                   \
        if (!(cond)) {                                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                 \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (0)
