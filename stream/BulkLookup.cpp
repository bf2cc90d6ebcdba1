#include "stream/BulkLookup.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <type_traits>

#include "builder/SourceTable.h"
#include "geodex/AddressBlocks.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Database.h"
#include "geodex/Quote.h"
#include "geodex/StrictAddress.h"
#include "platform/LineChunker.h"
#include "platform/Lines.h"
#include "stream/DottedLine.h"
#include "stream/DottedLineVector.h"
#include "stream/OrderedPipeline.h"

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
  // The answers are out's first used bytes. out only grows, so that its bytes are not written
  // twice (once as zeros) for each chunk.
  std::string out;
  std::size_t used = 0;
  std::vector<TReport> reports;
  std::string scratch;  // one answer in a form other than the plain one
  int64_t lines = 0;
  TLookupOutcome outcome;
  std::exception_ptr failure;  // raised in a worker thread, raised again by the writer

  void Clear() {
    used = 0;
    reports.clear();
    scratch.clear();
    lines = 0;
    outcome = {};
    failure = nullptr;
  }
  // Room for bytes more answers after the used ones.
  char* Room(std::size_t bytes) {
    if (out.size() - used < bytes) out.resize(std::max(used + bytes, 2 * out.size()));
    return out.data() + used;
  }
  std::string_view Out() const noexcept { return {out.data(), used}; }
  // Appends scratch's bytes to the answers and empties it.
  void TakeScratch() {
    std::memcpy(Room(scratch.size()), scratch.data(), scratch.size());
    used += scratch.size();
    scratch.clear();
  }
};

// Lines go through in batches: all of a batch parsed, then all of it answered, then written,
// so that the searches of one batch wait for memory together rather than one after another.
constexpr std::size_t kBatch = 64;

// How much of an over-long line its report shows.
constexpr std::size_t kQuotedStart = 32;

// "255.255.255.255", the longest address.
constexpr std::size_t kLongestAddress = 15;

struct TBatch {
  // An address line's text starts kLongestAddress + 1 readable bytes, in the chunk itself or
  // in copies, so that its answer copies them whole.
  std::string_view texts[kBatch];
  char copies[kBatch][kLongestAddress + 1];  // the address lines taken the long way
  int64_t lines[kBatch];
  TLineParse parses[kBatch];   // of the lines that are not IPv4 addresses
  Uint128 addresses6[kBatch];  // of the IPv6 lines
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
  batch.lines[at] = line;
  batch.addresses[batch.parsed] = address;
  batch.indexes[batch.parsed++] = at;
}

// What is wrong with a line that has no answer.
enum class TProblem { kTooLong, kNotAddress, kBelowFirst, kNoRange6, kNoIpv6Range };

// The one wording of each problem, on standard error and in a JSON error object.
std::string Describe(TProblem problem, std::string_view text) {
  switch (problem) {
    case TProblem::kTooLong:
      return "longer than " + WithThousands(kMaxLookupLine) + " bytes, starting " +
             QuoteField(text.substr(0, kQuotedStart));
    case TProblem::kNotAddress:
      return QuoteField(text).append(AddressFaultText(AddressFaultOf(text)));
    case TProblem::kBelowFirst:
      return QuoteField(text) + " lies below the database's first range";
    case TProblem::kNoRange6:
      return QuoteField(text) + " has no range in the database";
    case TProblem::kNoIpv6Range:
      return QuoteField(text).append(kNoIpv6RangeText);
  }
  return {};
}

// The report of a line's problem, before the answers that follow it; in JSON Lines also its
// error object in the answers.
void Report(const TAnswerForm& form, TChunkAnswers& answers, int64_t line, TProblem problem,
            std::string_view text) {
  std::string message = Describe(problem, text);
  // Of an over-long line, only the start that the message shows: the rest may have been cut.
  AppendError(form, problem == TProblem::kTooLong ? text.substr(0, kQuotedStart) : text, message,
              answers.scratch);
  answers.reports.push_back({answers.used, line, std::move(message)});
  const bool noRange = problem == TProblem::kBelowFirst || problem == TProblem::kNoRange6 ||
                       problem == TProblem::kNoIpv6Range;
  (noRange ? answers.outcome.noRange : answers.outcome.badAddress) = true;
  answers.TakeScratch();
}

// Any line, the long way: measured and parsed into the batch. line: 0 for an argument, which is
// taken even when empty (and then reported).
void Take(std::string_view text, int64_t line, TBatch& batch) {
  if (line != 0) text = WithoutLineEnd(text);
  if (text.empty() && line != 0) return;
  const std::size_t at = batch.count++;
  batch.texts[at] = text;
  batch.lines[at] = line;
  if (text.size() > kMaxLookupLine) {
    batch.parses[at] = TLineParse::kNotAddress;
    return;
  }
  uint32_t address = 0;
  batch.parses[at] = ParseLookupLine(text, address, batch.addresses6[at]);
  if (batch.parses[at] == TLineParse::kIpv4) {
    std::memcpy(batch.copies[at], text.data(), text.size());
    batch.texts[at] = std::string_view(batch.copies[at], text.size());
    batch.addresses[batch.parsed] = address;
    batch.indexes[batch.parsed++] = at;
  }
}

// Appends a plain answer: the text, the tab, the code and the line feed.
void AppendPlain(TChunkAnswers& answers, std::string_view text, const char code[2]) {
  char* write = answers.Room(text.size() + 4);
  std::memcpy(write, text.data(), text.size());
  const char tail[4] = {'\t', code[0], code[1], '\n'};
  std::memcpy(write + text.size(), tail, sizeof tail);
  answers.used += text.size() + sizeof tail;
}

// Appends an answer in the form asked for; the range, when the form has one, from first to last.
template <typename TAddress>
void AppendIn(const TAnswerForm& form, TChunkAnswers& answers, std::string_view text,
              const char code[2], TAddress first, TAddress last) {
  if (form.Plain()) {
    AppendPlain(answers, text, code);
    return;
  }
  TAnswer answer;
  answer.address = text;
  answer.code = std::string_view(code, 2);
  if (form.withRange) {
    if constexpr (std::is_same_v<TAddress, uint32_t>) {
      answer.first = FormatAddress(first);
      answer.last = FormatAddress(last);
    } else {
      answer.first = FormatIpv6(first);
      answer.last = FormatIpv6(last);
    }
    answer.blocks = CidrBlocks(first, last);
  }
  AppendAnswer(form, answer, answers.scratch);
  answers.TakeScratch();
}

// Answers the batch and writes its answers and reports to answers, then empties it.
void Flush(const TAddressAnswerer& answerer, const TAnswerForm& form, TBatch& batch,
           TChunkAnswers& answers) {
  if (!form.withRange) answerer.AnswerMany(batch.addresses, batch.parsed, batch.codes, batch.found);
  std::size_t at = 0;
  std::size_t next = 0;  // the next answered line among batch.indexes
  if (form.Plain() && batch.parsed == batch.count) {
    // Every line an address: they are written in a tight loop up to the first without a
    // range. Each answer copies the 16 bytes where its text starts, then its tail over them.
    char* write = answers.Room(batch.count * (kLongestAddress + 5));
    char* const start = write;
    for (; at < batch.count && batch.found[at]; ++at) {
      std::memcpy(write, batch.texts[at].data(), kLongestAddress + 1);
      write += batch.texts[at].size();
      const char tail[4] = {'\t', batch.codes[at][0], batch.codes[at][1], '\n'};
      std::memcpy(write, tail, sizeof tail);
      write += sizeof tail;
    }
    answers.used += static_cast<std::size_t>(write - start);
    next = at;
  }
  for (; at < batch.count; ++at) {
    const std::string_view text = batch.texts[at];
    const int64_t line = batch.lines[at];
    if (next < batch.parsed && batch.indexes[next] == at) {
      const std::size_t answer = next++;
      uint32_t first = batch.addresses[answer];
      uint32_t last = first;
      if (form.withRange) {
        batch.found[answer] =
            answerer.AnswerRange(batch.addresses[answer], batch.codes[answer], first, last);
      }
      if (!batch.found[answer]) {
        Report(form, answers, line, TProblem::kBelowFirst, text);
      } else {
        AppendIn(form, answers, text, batch.codes[answer], first, last);
      }
      continue;
    }
    if (text.size() > kMaxLookupLine) {
      Report(form, answers, line, TProblem::kTooLong, text);
      continue;
    }
    switch (batch.parses[at]) {
      case TLineParse::kIpv6: {
        // IPv6 lines are few in a bulk run: each is answered on its own.
        const Uint128 address = batch.addresses6[at];
        Uint128 first = address;
        Uint128 last = address;
        char code[2];
        const bool found = form.withRange ? answerer.AnswerRange6(address, code, first, last)
                                          : answerer.Answer6(address, code);
        if (!found) {
          Report(form, answers, line,
                 answerer.HoldsIpv6() ? TProblem::kNoRange6 : TProblem::kNoIpv6Range, text);
        } else {
          AppendIn(form, answers, text, code, first, last);
        }
        break;
      }
      case TLineParse::kIpv4:  // taken above
      case TLineParse::kNotAddress:
        Report(form, answers, line, TProblem::kNotAddress, text);
        break;
    }
  }
  batch.count = 0;
  batch.parsed = 0;
}

// The quick reading of the lines from at, each into the batch, until the batch is full, a
// line is not in the plain form, or the next lies too near either end of the chunk for it;
// gives where it stopped. Inlined into a function built for the reading's target, so that the
// reading is inlined in turn.
template <typename TReading>
[[gnu::always_inline]] inline const char* TakeQuickLines(const char* at, std::string_view chunk,
                                                         int64_t& lines, TBatch& batch) {
  const char* const end = chunk.data() + chunk.size();
  while (batch.count < kBatch && static_cast<std::size_t>(end - at) >= kDottedLineReach &&
         static_cast<std::size_t>(at - chunk.data()) >= kDottedLineReachBack) {
    uint32_t address = 0;
    std::size_t length = 0;
    std::size_t next = 0;
    if (!TReading::Read(at, address, length, next)) break;
    TakeAddress(at, length, address, ++lines, batch);
    at += next;
  }
  return at;
}

struct TWordReading {
  static bool Read(const char* line, uint32_t& address, std::size_t& length,
                   std::size_t& next) noexcept {
    return ParseDottedLine(line, address, length, next);
  }
};

const char* TakeWordLines(const char* at, std::string_view chunk, int64_t& lines, TBatch& batch) {
  return TakeQuickLines<TWordReading>(at, chunk, lines, batch);
}

#if GEODEX_DOTTED_VECTOR
struct TVectorReading {
  GEODEX_DOTTED_TARGET static bool Read(const char* line, uint32_t& address, std::size_t& length,
                                        std::size_t& next) noexcept {
    return ParseDottedLineVector(line, address, length, next);
  }
};

GEODEX_DOTTED_TARGET const char* TakeVectorLines(const char* at, std::string_view chunk,
                                                 int64_t& lines, TBatch& batch) {
  return TakeQuickLines<TVectorReading>(at, chunk, lines, batch);
}
#endif

using TTakeQuickLines = const char* (*)(const char*, std::string_view, int64_t&, TBatch&);

// The vector reading where the processor has it, else the word-wise one: the same lines taken.
TTakeQuickLines QuickLinesReader() noexcept {
#if GEODEX_DOTTED_VECTOR
  if (DottedVectorSupported()) return TakeVectorLines;
#endif
  return TakeWordLines;
}

void AnswerChunk(const TAddressAnswerer& answerer, const TAnswerForm& form, std::string_view chunk,
                 TChunkAnswers& answers) noexcept {
  try {
    answers.Clear();
    static const TTakeQuickLines takeQuickLines = QuickLinesReader();
    TBatch batch;
    const char* at = chunk.data();
    const char* const end = at + chunk.size();
    while (at < end) {
      // Most lines go the quick way.
      at = takeQuickLines(at, chunk, answers.lines, batch);
      if (batch.count == kBatch) {
        Flush(answerer, form, batch, answers);
        continue;
      }
      if (at == end) break;
      const auto* feed =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* const lineEnd = feed != nullptr ? feed : end;
      Take(std::string_view(at, static_cast<std::size_t>(lineEnd - at)), ++answers.lines, batch);
      if (batch.count == kBatch) Flush(answerer, form, batch, answers);
      at = feed != nullptr ? feed + 1 : end;
    }
    Flush(answerer, form, batch, answers);
  } catch (...) {
    answers.failure = std::current_exception();
  }
}

// Writes a chunk's answers and reports in their order; firstLine: the number of its line 1.
void Write(const TChunkAnswers& answers, int64_t firstLine, const TToolIO& io,
           TLookupOutcome& outcome) {
  if (answers.failure) std::rethrow_exception(answers.failure);
  const std::string_view out = answers.Out();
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
  if (ParseStrictAddress(text, address)) return TAddressParse::kOk;
  return AddressFaultOf(text) == TAddressFault::kPartAbove255 ? TAddressParse::kPartAbove255
                                                              : TAddressParse::kNotDotted;
}

TLineParse ParseLookupLine(std::string_view text, uint32_t& address, Uint128& address6) noexcept {
  const TParsedAddress parsed = ParseAddressText(text);
  switch (parsed.family) {
    case TAddressFamily::kIpv4:
      address = parsed.ipv4;
      return TLineParse::kIpv4;
    case TAddressFamily::kIpv6:
      address6 = parsed.ipv6;
      return TLineParse::kIpv6;
    case TAddressFamily::kNone:
      break;
  }
  return TLineParse::kNotAddress;
}

TLookupOutcome AnswerStream(const TAddressAnswerer& answerer, const TToolIO& io, int threads,
                            const TAnswerForm& form) {
  TLineChunker chunker(io.read, kLookupChunkBytes, kMaxLookupLine);
  TLookupOutcome outcome;
  int64_t firstLine = 1;
  if (threads > 1) {
    // Two chunks a worker, so that the others go on while the writer waits for a slow one
    // (8 threads: 5.1 times one thread, against 4.1 with one chunk a worker), one being read
    // and one being written.
    const std::size_t slots = 2 * static_cast<std::size_t>(threads) + 2;
    std::vector<TLineChunk> chunks(slots);
    std::vector<TChunkAnswers> answers(slots);
    TOrderedStages stages;
    stages.read = [&](std::size_t slot) {
      if (!chunker.Next(chunks[slot])) return TReadResult::kEnd;
      // A cut over-long line is reported before its rest is read, however long that goes on.
      return chunker.Skipping() ? TReadResult::kItemThenWait : TReadResult::kItem;
    };
    stages.work = [&](std::size_t slot) {
      AnswerChunk(answerer, form, chunks[slot].View(), answers[slot]);
    };
    stages.write = [&](std::size_t slot) {
      Write(answers[slot], firstLine, io, outcome);
      firstLine += answers[slot].lines;
    };
    if (RunOrdered(threads, slots, stages)) return outcome;
    // No thread to be had: the chunks are answered here, as with one thread.
  }
  TLineChunk chunk;
  TChunkAnswers answers;
  while (chunker.Next(chunk)) {
    AnswerChunk(answerer, form, chunk.View(), answers);
    Write(answers, firstLine, io, outcome);
    firstLine += answers.lines;
  }
  return outcome;
}

TLookupOutcome AnswerArguments(const TAddressAnswerer& answerer,
                               const std::vector<std::string>& addresses, const TToolIO& io,
                               const TAnswerForm& form) {
  TChunkAnswers answers;
  TBatch batch;
  for (const std::string& address : addresses) {
    Take(address, 0, batch);
    if (batch.count == kBatch) Flush(answerer, form, batch, answers);
  }
  Flush(answerer, form, batch, answers);
  TLookupOutcome outcome;
  Write(answers, 1, io, outcome);
  return outcome;
}

}  // namespace geodex::tools
