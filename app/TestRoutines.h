// The test routines of the console test program: each exercises one open TGeodex, in either
// loading mode, and writes its progress and result to standard output.
//
// A routine writes its progress message without a line end and flushes it, then runs, then
// completes the line with its result. An error (a lookup that raises, a console failure, a
// test data file that cannot be opened) is never caught here: it ends the routine where it
// is raised and leaves the progress line open for the caller's report.
//
// The test data file's layout is in geodex/TestDataFormat.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "geodex/ByteString.h"
#include "geodex/Geodex.h"
#include "geodex/TestDataFormat.h"
#include "platform/Env.h"
#include "platform/StringList.h"

namespace geodex {

inline constexpr std::string_view kTestDataPath = "../data/test.dat";
inline constexpr int32_t kTestDataPasses = 4;
inline constexpr int32_t kRandomLookups = 250000;

// Looks up 7 text addresses for every octet value n, ascending: n.0.0.0, n.n.0.0, n.n.n.0,
// n.n.n.n, 0.n.n.n, 0.0.n.n, 0.0.0.n; writes "ok" when none raised.
void TestBounds(TGeodex& db);

// Times kRandomLookups lookups of text addresses drawn from the run's generator (four draws
// of Random(256) per address, first octet first), so the sequence continues across calls.
void TestRandom(TGeodex& db);

// Checks every record of the test data file against LookupBin, kTestDataPasses times,
// writing a "Problem: " line per mismatch and then the number of checks and the time taken.
void TestData(TGeodex& db);

// The whole file in one read. Holds only the bytes that the read delivered: a file that
// shrinks between the size query and the read gives a shorter string. A file of 2 GiB or
// more raises EOutOfMemory, as no byte string is that long.
ByteString LoadFileToString(std::string_view fileName, TEnv& env = TEnv::Default());

// Appends to list each whole recordSize-byte record of data, in order (recordSize > 0).
void SplitRecords(const ByteString& data, int32_t recordSize, TStringList& list);

}  // namespace geodex
