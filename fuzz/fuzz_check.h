// The fuzz targets' own assertion: aborts, naming the failed condition and its place, so the
// fuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define Check(ok)                                                                                            \
    do {                                                                                                     \
        if (!(ok)) {                                                                                         \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #ok);                                         \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)
