// Program start-up and end.
//
// A unit registers its start-up code from a static initialiser; RunProgram runs every
// registered start-up once, in registration order, then the entry routine, then flushes
// standard output. An error that escapes any of these goes to the last-resort handler: it
// flushes what standard output still holds (ignoring a failure), writes a report naming
// the error's kind and message to standard error, and the exit status is 1.
//
// RunProgram also sets what a program of this system expects of the process: a failed
// allocation raises EOutOfMemory (through the new-handler), and a closed pipe or a file size
// limit makes the write fail with an error instead of ending the process by a signal.
#pragma once

namespace geodex {

using UnitStartup = void (*)();

// Returns true, so that a unit can call it in a namespace-scope initialiser.
bool RegisterUnitStartup(UnitStartup startup);

// Makes every failed operator new in the process raise EOutOfMemory (a std::bad_alloc).
// RunProgram does this; a test that runs the system's code as a program would calls it.
void RaiseOutOfMemoryOnFailedAllocations();

// Returns the process exit status: 0 when the entry routine returned and standard output
// could be flushed, 1 after a last-resort report.
int RunProgram(const char* programName, void (*entry)());

}  // namespace geodex
