// Stops a fuzz run on the first broken promise, saying which.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond, what)                                         \
  do {                                                                 \
    if (!(cond)) {                                                     \
      std::fprintf(stderr, "broken: %s\n", std::string(what).c_str()); \
      std::abort();                                                    \
    }                                                                  \
  } while (0)
