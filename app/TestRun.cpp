/*
 * Puts two database objects through the same three routines, one after the other, and reports an
 * error that ends them on the console before waiting for a line of input.
 */
#include "app/TestRun.h"

#include <memory>
#include <string>

#include "app/TestRoutines.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "platform/Console.h"

namespace geodex {

void RunTests() {
  StdOut().WriteLine("### Running dynamic load tests ###");
  {
    // The block releases this object before the second Create opens the same path, since a reader
    // holds its file exclusively.
    const std::unique_ptr<TGeodex> db = TGeodex::Create(kDatabasePath);
    TestBounds(*db);
    TestRandom(*db);
    TestData(*db);
  }
  StdOut().WriteLine();
  StdOut().WriteLine("### Running preload tests ###");
  {
    const std::unique_ptr<TGeodex> db = TGeodex::Create(kDatabasePath);
    db->Preload();
    TestBounds(*db);
    TestRandom(*db);
    TestData(*db);
  }
  StdOut().WriteLine();
}

void TestProgramMain() {
  try {
    RunTests();
  } catch (const Exception& error) {
    std::string report(error.ClassName());
    report.append(": ").append(error.Message());
    StdOut().WriteLine(report);
  }
  StdOut().WriteLine("Press any key to exit");
  // The prompt must show before the wait.
  StdOut().Flush();
  StdIn().ReadLine();
}

}  // namespace geodex
