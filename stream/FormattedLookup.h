// The lookup of "geodex lookup --format csv|json" or "--range": each answer in the chosen form
// (AnswerFormat.h), with the matched range when asked. Lines are taken and reported as the
// plain lookup takes them (BulkLookup.h: the same messages, line numbers and outcome),
// one thread, in input order; output goes out a chunk of input at a time.
#pragma once

#include <string>
#include <vector>

#include "geodex/Database.h"
#include "stream/AnswerFormat.h"
#include "stream/BulkLookup.h"
#include "stream/ToolIO.h"

namespace geodex::tools {

struct TFormattedLookup {
  TAnswerFormat format = TAnswerFormat::kTsv;
  bool withRange = false;
};

// Standard input through io.read.
TLookupOutcome AnswerStreamFormatted(const Database& db, const TFormattedLookup& how,
                                     const TToolIO& io);
// Each argument, reported without a line number.
TLookupOutcome AnswerArgumentsFormatted(const Database& db, const TFormattedLookup& how,
                                        const std::vector<std::string>& addresses,
                                        const TToolIO& io);

}  // namespace geodex::tools
