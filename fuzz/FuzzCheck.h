// What a fuzz target does when an input breaks a property: print why and abort, so that
// libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace geodex::fuzzing {

[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr, "property broken: %s\n", why.c_str());
  std::abort();
}

inline void Check(bool holds, const std::string& why) {
  if (!holds) Fail(why);
}

}  // namespace geodex::fuzzing
