#include "tools/BulkLookup.h"

#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "tools/DottedLine.h"
#include "tools/LineChunker.h"
#include "tools/Quote.h"
#include "tools/SourceTable.h"

namespace geodex::tools {
namespace {

// A report that belongs between the answers: before byte at of the chunk's output.
struct TReport {
  std::size_t at;
  int64_t line;  // within the chunk, from 1; 0 for an argument
  std::string text;
};

// What one chunk of lines gives. Kept from chunk to chunk, so that its buffers are reused.
struct TChunkAnswers {
  std::string out;
  std::vector<TReport> reports;
  int64_t lines = 0;
  TLookupOutcome outcome;
  std::exception_ptr failure;  // raised in a worker thread, raised again by the writer

  void Clear() {
    out.clear();
    reports.clear();
    lines = 0;
    outcome = {};
    failure = nullptr;
  }
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// at: where the report stands among the answers, in bytes of output.
void Report(TChunkAnswers& answers, std::size_t at, int64_t line, std::string text, bool noRange) {
  answers.reports.push_back({at, line, std::move(text)});
  (noRange ? answers.outcome.noRange : answers.outcome.badAddress) = true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Lines go through in batches: all of a batch parsed, then all of it answered, then written,
// so that the searches of one batch wait for memory together rather than one after another.
constexpr std::size_t kBatch = 64;

// How much of an over-long line its report shows.
constexpr std::size_t kQuotedStart = 32;

// "255.255.255.255", the longest address.
constexpr std::size_t kLongestAddress = 15;

struct TBatch {
  std::string_view texts[kBatch];
  // Where an answered line's text is copied from: kLongestAddress + 1 readable bytes that
  // start with it, in the chunk itself or in copies.
  const char* sources[kBatch];
  char copies[kBatch][kLongestAddress + 1];  // the short lines taken the long way
  int64_t lines[kBatch];
  TAddressParse parses[kBatch];
  uint32_t addresses[kBatch];
  char codes[kBatch][2];
  bool found[kBatch];
  std::size_t count = 0;
  std::size_t parsed = 0;  // of them addresses, whose indexes follow
  std::size_t indexes[kBatch];
};

// A line in its plain form, read by ParseDottedLine: an address with no blanks around it.
void TakeAddress(const char* text, std::size_t length, uint32_t address, int64_t line,
                 TBatch& batch) {
  const std::size_t at = batch.count++;
  batch.texts[at] = std::string_view(text, length);
  batch.sources[at] = text;
  batch.lines[at] = line;
  batch.parses[at] = TAddressParse::kOk;
  batch.addresses[batch.parsed] = address;
  batch.indexes[batch.parsed++] = at;
}

// Any line, the long way: trimmed, measured and parsed into the batch. line: 0 for an
// argument, which is taken even when blank (and then reported).
void Take(std::string_view text, int64_t line, TBatch& batch) {
  text = Trimmed(text);
  if (text.empty() && line != 0) return;
  const std::size_t at = batch.count++;
  batch.texts[at] = text;
  batch.lines[at] = line;
  if (text.size() > kMaxLookupLine) {
    batch.parses[at] = TAddressParse::kNotDotted;
    return;
  }
  uint32_t address = 0;
  batch.parses[at] = ParseAddress(text, address);
  if (batch.parses[at] == TAddressParse::kOk) {
    std::memcpy(batch.copies[at], text.data(), text.size());
    batch.sources[at] = batch.copies[at];
    batch.addresses[batch.parsed] = address;
    batch.indexes[batch.parsed++] = at;
  }
}

// Answers the batch and writes its answers and reports to answers, then empties it.
void Flush(const TAddressAnswerer& answerer, TBatch& batch, TChunkAnswers& answers) {
  answerer.AnswerMany(batch.addresses, batch.parsed, batch.codes, batch.found);
  // Answers are written in place: each its line's source (16 bytes, of which the line's own
  // count), then the tab, the code and the line feed.
  std::string& out = answers.out;
  std::size_t used = out.size();
  out.resize(used + batch.parsed * (kLongestAddress + 5) + 1);
  std::size_t next = 0;  // the next answered line among batch.indexes
  for (std::size_t at = 0; at < batch.count; ++at) {
    const std::string_view text = batch.texts[at];
    const int64_t line = batch.lines[at];
    if (next < batch.parsed && batch.indexes[next] == at) {
      const std::size_t answer = next++;
      if (!batch.found[answer]) {
        Report(answers, used, line, QuoteField(text) + " lies below the database's first range",
               true);
        continue;
      }
      char* write = out.data() + used;
      std::memcpy(write, batch.sources[at], kLongestAddress + 1);
      write += text.size();
      write[0] = '\t';
      write[1] = batch.codes[answer][0];
      write[2] = batch.codes[answer][1];
      write[3] = '\n';
      used += text.size() + 4;
    } else if (text.size() > kMaxLookupLine) {
      Report(answers, used, line,
             "longer than " + WithThousands(kMaxLookupLine) + " bytes, starting " +
                 QuoteField(text.substr(0, kQuotedStart)),
             false);
    } else if (batch.parses[at] == TAddressParse::kPartAbove255) {
      Report(answers, used, line, QuoteField(text) + " has a part above 255", false);
    } else if (text.find(':') != std::string_view::npos) {
      // IPv6 lines are few in a bulk run: each is answered on its own.
      Uint128 address = 0;
      char code[2];
      if (!ParseIpv6(text, address)) {
        Report(answers, used, line, QuoteField(text) + " is not an IPv6 address", false);
      } else if (!answerer.Answer6(address, code)) {
        Report(answers, used, line, QuoteField(text) + " has no range in the database", true);
      } else {
        out.resize(out.size() + text.size() + 4);  // keeps the room planned for the rest
        char* write = out.data() + used;
        std::memcpy(write, text.data(), text.size());
        write += text.size();
        write[0] = '\t';
        write[1] = code[0];
        write[2] = code[1];
        write[3] = '\n';
        used += text.size() + 4;
      }
    } else {
      Report(answers, used, line, QuoteField(text) + " is not a dotted IPv4 address", false);
    }
  }
  out.resize(used);
  batch.count = 0;
  batch.parsed = 0;
}

void AnswerChunk(const TAddressAnswerer& answerer, std::string_view chunk,
                 TChunkAnswers& answers) noexcept {
  try {
    answers.Clear();
    // An answer is its line and 4 bytes, and an address line is at least 8 bytes.
    answers.out.reserve(chunk.size() + chunk.size() / 2 + 16);
    TBatch batch;
    const char* at = chunk.data();
    const char* const end = at + chunk.size();
    while (at < end) {
      uint32_t address = 0;
      std::size_t length = 0;
      std::size_t next = 0;
      // Far enough from the end for the quick reading, which takes most lines.
      if (static_cast<std::size_t>(end - at) >= kDottedLineReach &&
          ParseDottedLine(at, address, length, next)) {
        TakeAddress(at, length, address, ++answers.lines, batch);
        if (batch.count == kBatch) Flush(answerer, batch, answers);
        at += next;
        continue;
      }
      const auto* feed =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* const lineEnd = feed != nullptr ? feed : end;
      Take(std::string_view(at, static_cast<std::size_t>(lineEnd - at)), ++answers.lines, batch);
      if (batch.count == kBatch) Flush(answerer, batch, answers);
      at = feed != nullptr ? feed + 1 : end;
    }
    Flush(answerer, batch, answers);
  } catch (...) {
    answers.failure = std::current_exception();
  }
}

// Writes a chunk's answers and reports in their order; firstLine: the number of its line 1.
void Write(const TChunkAnswers& answers, int64_t firstLine, const TToolIO& io,
           TLookupOutcome& outcome) {
  if (answers.failure) std::rethrow_exception(answers.failure);
  const std::string_view out = answers.out;
  std::size_t done = 0;
  for (const TReport& report : answers.reports) {
    if (report.at > done) io.out(out.substr(done, report.at - done));
    done = report.at;
    std::string message = "geodex lookup: ";
    if (report.line != 0)
      message.append("line ").append(std::to_string(firstLine + report.line - 1)).append(": ");
    io.err(message.append(report.text).append("\n"));
  }
  if (done < out.size()) io.out(out.substr(done));
  outcome.badAddress |= answers.outcome.badAddress;
  outcome.noRange |= answers.outcome.noRange;
}

}  // namespace

TAddressParse ParseAddress(std::string_view text, uint32_t& address) noexcept {
  const char* at = text.data();
  const char* const end = at + text.size();
  const auto digit = [&](unsigned& value) {
    if (at == end) return false;
    value = static_cast<unsigned>(*at - '0');
    return value <= 9;
  };
  uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return TAddressParse::kNotDotted;
      ++at;
    }
    unsigned d = 0;
    if (!digit(d)) return TAddressParse::kNotDotted;
    unsigned number = d;
    ++at;
    if (digit(d)) {
      number = number * 10 + d;
      ++at;
      if (digit(d)) {
        number = number * 10 + d;
        ++at;
        if (digit(d)) return TAddressParse::kNotDotted;  // four digits
      }
    }
    if (number > 255) return TAddressParse::kPartAbove255;
    result = result << 8 | number;
  }
  if (at != end) return TAddressParse::kNotDotted;
  address = result;
  return TAddressParse::kOk;
}

TLookupOutcome AnswerStream(const TAddressAnswerer& answerer, const TToolIO& io, int threads) {
  const std::size_t width = threads > 1 ? static_cast<std::size_t>(threads) : 1;
  TLineChunker chunker(io.read, kLookupChunkBytes, kMaxLookupLine);
  std::vector<std::string> chunks(width);
  std::vector<TChunkAnswers> answers(width);
  TLookupOutcome outcome;
  int64_t firstLine = 1;
  for (;;) {
    std::size_t count = 0;
    // A cut over-long line is reported before its rest is read, however long that goes on.
    while (count < width && chunker.Next(chunks[count])) {
      ++count;
      if (chunker.Skipping()) break;
    }
    if (count == 0) break;
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) {
      try {
        workers.emplace_back(AnswerChunk, std::cref(answerer), std::string_view(chunks[i]),
                             std::ref(answers[i]));
      } catch (const std::system_error&) {
        AnswerChunk(answerer, chunks[i], answers[i]);  // no thread to be had: answer it here
      }
    }
    AnswerChunk(answerer, chunks[0], answers[0]);
    for (std::thread& worker : workers) worker.join();
    for (std::size_t i = 0; i < count; ++i) {
      Write(answers[i], firstLine, io, outcome);
      firstLine += answers[i].lines;
    }
  }
  return outcome;
}

TLookupOutcome AnswerArguments(const TAddressAnswerer& answerer,
                               const std::vector<std::string>& addresses, const TToolIO& io) {
  TChunkAnswers answers;
  TBatch batch;
  for (const std::string& address : addresses) {
    Take(address, 0, batch);
    if (batch.count == kBatch) Flush(answerer, batch, answers);
  }
  Flush(answerer, batch, answers);
  TLookupOutcome outcome;
  Write(answers, 1, io, outcome);
  return outcome;
}

}  // namespace geodex::tools
