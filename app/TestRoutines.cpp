/*
 * Feeds one open database object with addresses from three sources: a sweep of octet values, a
 * random generator and a recorded data file. The first two discard the answers, so a lookup there
 * fails through an exception alone; the third compares each answer with the recorded code and goes
 * on after a mismatch. For that, the file is read into one byte string, cut into fixed-size
 * records, and the code and address are taken out of each record by offset.
 */
#include "app/TestRoutines.h"

#include <charconv>
#include <limits>
#include <string>

#include "geodex/Exceptions.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Decimal.h"
#include "platform/FileStream.h"
#include "platform/Random.h"

namespace geodex {
namespace {

void WriteProgress(std::string_view message) {
  StdOut().Write(message);
  StdOut().Flush();
}

// Appends the decimal digits of an octet value at out; returns the position after them.
char* PutOctet(char* out, uint32_t octet) { return std::to_chars(out, out + 3, octet).ptr; }

}  // namespace

void TestBounds(TGeodex& db) {
  WriteProgress("Verifying basic bounds functionality ... ");
  for (int32_t n = 0; n <= 255; ++n) {
    const std::string t = IntToStr(n).ToStdString();
    // Over the whole loop this makes 256 * 7 = 1,792 lookups; for n = 0 the seven shapes are all
    // 0.0.0.0.
    const std::string shapes[] = {
        t + ".0.0.0",
        t + "." + t + ".0.0",
        t + "." + t + "." + t + ".0",
        t + "." + t + "." + t + "." + t,
        "0." + t + "." + t + "." + t,
        "0.0." + t + "." + t,
        "0.0.0." + t,
    };
    for (const std::string& address : shapes) db.Lookup(address);
  }
  StdOut().WriteLine("ok");
}

void TestRandom(TGeodex& db) {
  WriteProgress("Making 250,000 random lookups ... ");
  const uint32_t start = GetTickCount();
  char text[16];  // "255.255.255.255"
  for (int32_t i = 0; i < kRandomLookups; ++i) {
    // Separate statements fix the order of the draws; as arguments of one call they could be
    // evaluated in another order and give other addresses.
    const uint32_t a = Random(256);
    const uint32_t b = Random(256);
    const uint32_t c = Random(256);
    const uint32_t d = Random(256);
    char* end = PutOctet(text, a);
    *end++ = '.';
    end = PutOctet(end, b);
    *end++ = '.';
    end = PutOctet(end, c);
    *end++ = '.';
    end = PutOctet(end, d);
    db.Lookup(std::string_view(text, static_cast<std::size_t>(end - text)));
  }
  const uint32_t elapsed = TicksBetween(start, GetTickCount());
  StdOut().WriteLine((IntToStr(elapsed) + " ms").View());
}

void TestData(TGeodex& db) {
  TStringList records;  // freed on every path by leaving scope
  // Loading and cutting come before the clock starts, so the reported time leaves them out.
  SplitRecords(LoadFileToString(kTestDataPath), kTestRecordSize, records);
  WriteProgress("Verifying against generated test data ... ");
  const uint32_t start = GetTickCount();
  for (int32_t pass = 0; pass < kTestDataPasses; ++pass) {
    const int32_t count = records.Count();
    for (int32_t i = 0; i < count; ++i) {
      const ByteString expected = records[i].Copy(kTestCodeOffset, kTestCodeSize);
      const ByteString address = records[i].Copy(kTestAddressOffset, kTestAddressSize);
      const ByteString returned = db.LookupBin(address);
      // A mismatch does not stop the run, and a record that keeps failing is reported again in
      // each pass.
      if (!(returned == expected)) {
        std::string line = "Problem: ";
        line.append(expected.View()).append(" <> ").append(returned.View()).append(" for ");
        line.append(TGeodex::bin2a(address).View());
        StdOut().WriteLine(line);
      }
    }
  }
  const ByteString checks = IntToStr(records.Count() * kTestDataPasses);
  const uint32_t elapsed = TicksBetween(start, GetTickCount());
  StdOut().WriteLine((checks + " tests in " + IntToStr(elapsed).View() + " ms").View());
}

ByteString LoadFileToString(std::string_view fileName, TEnv& env) {
  TFileStream stream(fileName, env);  // closed on every path by leaving scope
  const int64_t size = stream.Size();
  // Checked before the narrowing cast: 2,147,483,647 bytes still fit an int32_t length, one more
  // does not.
  if (size > std::numeric_limits<int32_t>::max()) throw EOutOfMemory();
  ByteString result = ByteString::Zeroed(size > 0 ? static_cast<int32_t>(size) : 0);
  result.SetLength(stream.Read(result.MutableData(), result.Length()));
  return result;
}

void SplitRecords(const ByteString& data, int32_t recordSize, TStringList& list) {
  // The division drops a partial tail: 25 bytes cut by 10 give two records and the last 5 bytes
  // are ignored.
  const int32_t count = data.Length() / recordSize;
  for (int32_t i = 0; i < count; ++i) list.Add(data.Copy(i * recordSize, recordSize));
}

}  // namespace geodex
