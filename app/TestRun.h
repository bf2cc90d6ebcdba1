// The test run: the three test routines over the database, first with blocks loaded on
// demand (dynamic mode), then with every block loaded at once (preload mode), each mode on
// its own TGeodex, created before and released after its tests, on error paths too.
#pragma once

#include <string_view>

namespace geodex {

inline constexpr std::string_view kDatabasePath = "../data/geodex.dat";

// Raises whatever error ends the run; an error in the dynamic mode skips the preload mode.
void RunTests();

// The program's entry routine, run by RunProgram after the units' start-ups: RunTests with
// its error reported as one line "<kind>: <message>" continuing whatever line stands open,
// then the exit prompt and one line of standard input (end of input ends the wait too).
// Console failures while reporting, prompting or reading escape to the last-resort handler.
void TestProgramMain();

}  // namespace geodex
