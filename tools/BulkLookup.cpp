#include "tools/BulkLookup.h"

#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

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

void Report(TChunkAnswers& answers, int64_t line, std::string text, bool noRange) {
  answers.reports.push_back({answers.out.size(), line, std::move(text)});
  (noRange ? answers.outcome.noRange : answers.outcome.badAddress) = true;
}

// line: 0 for an argument, which is answered even when blank (and then reported).
void AnswerLine(const TAddressAnswerer& answerer, std::string_view text, int64_t line,
                TChunkAnswers& answers) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.empty() && line != 0) return;
  if (text.size() > kMaxLookupLine) {
    Report(answers, line,
           QuoteField(text) + " is longer than " + WithThousands(kMaxLookupLine) + " bytes", false);
    return;
  }
  uint32_t address = 0;
  switch (ParseAddress(text, address)) {
    case TAddressParse::kOk:
      break;
    case TAddressParse::kNotDotted:
      Report(answers, line, QuoteField(text) + " is not a dotted IPv4 address", false);
      return;
    case TAddressParse::kPartAbove255:
      Report(answers, line, QuoteField(text) + " has a part above 255", false);
      return;
  }
  char code[2];
  if (!answerer.Answer(address, code)) {
    Report(answers, line, QuoteField(text) + " lies below the database's first range", true);
    return;
  }
  std::string& out = answers.out;
  const std::size_t at = out.size();
  out.resize(at + text.size() + 4);
  char* write = out.data() + at;
  std::memcpy(write, text.data(), text.size());
  write += text.size();
  write[0] = '\t';
  write[1] = code[0];
  write[2] = code[1];
  write[3] = '\n';
}

void AnswerChunk(const TAddressAnswerer& answerer, std::string_view chunk,
                 TChunkAnswers& answers) noexcept {
  try {
    answers.Clear();
    // An answer is its line and 4 bytes, and an address line is at least 8 bytes.
    answers.out.reserve(chunk.size() + chunk.size() / 2 + 16);
    const char* at = chunk.data();
    const char* const end = at + chunk.size();
    while (at < end) {
      const auto* feed = static_cast<const char*>(std::memchr(at, '\n', end - at));
      const char* const lineEnd = feed != nullptr ? feed : end;
      AnswerLine(answerer, std::string_view(at, lineEnd - at), ++answers.lines, answers);
      at = feed != nullptr ? feed + 1 : end;
    }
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
  uint32_t value = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return TAddressParse::kNotDotted;
      ++i;
    }
    uint32_t number = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (++digits > 3) return TAddressParse::kNotDotted;
      number = number * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    if (digits == 0) return TAddressParse::kNotDotted;
    if (number > 255) return TAddressParse::kPartAbove255;
    value = value << 8 | number;
  }
  if (i != text.size()) return TAddressParse::kNotDotted;
  address = value;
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
  for (const std::string& address : addresses) AnswerLine(answerer, address, 0, answers);
  TLookupOutcome outcome;
  Write(answers, 1, io, outcome);
  return outcome;
}

}  // namespace geodex::tools
