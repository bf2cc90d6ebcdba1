/*
 * Turns one complete request into a status, content type and body, independent of the connection
 * that carried it. AnswerRequest splits the target at its first '?', picks a route by path and
 * method, and hands over to AnswerSingle, AnswerBatch or AnswerInfo, or fills in the short answers
 * itself. AnswerError replaces the whole body, while AppendBatchError adds one line to it, so a
 * bad address inside a list leaves the batch at 200. TServeState is what requests share: a batch
 * holds one database pointer throughout, and Reload moves the file and its generation under a
 * lock.
 */
#include "serve/ServeRoutes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "geodex/Exceptions.h"
#include "geodex/StrictAddress.h"
#include "serve/AddressAnswer.h"

namespace geodex::serve {
namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kJsonLines = "application/x-ndjson";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kPrometheus = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kLookupPath = "/v1/lookup";

// Indent -1 keeps the object on one line, which the JSON Lines output depends on. The replace
// handler writes U+FFFD for bytes that are not UTF-8, where the default handler would throw.
std::string Dumped(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Gives -1 for anything but a hex digit, so that PercentDecoded can test both digits by their
// sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A target component with its %XX escapes decoded; nothing for a '%' without two hex digits.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      // Only '%' is special: a '+' stays a plus and does not become a space.
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside text: in "a%4" the '%' is at 1, 1 + 2 reaches the size 3, and
    // the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%3A" gives 3 * 16 + 10 = 58, the colon of an IPv6 address.
    decoded += static_cast<char>(high * 16 + low);
    // Steps over the two digits, and the loop's own ++i over the '%'. Decoded bytes are not read
    // again, so "%2541" becomes "%41" and not "A".
    i += 2;
  }
  return decoded;
}

// The raw value of the first name=value pair of query named name.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    // Names are compared as sent, without decoding their escapes; a pair without '=' is all name.
    if (pair.substr(0, equals) == name) {
      // A bare name gives an empty value, which callers can tell from the nullopt of an absent
      // name.
      return equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    }
    // Drops the pair with its '&': "a=1&ip=2" has end = 3, so four characters go and "ip=2"
    // remains. The last pair empties query and ends the loop.
    query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
  }
  return std::nullopt;
}

// On for "range", "range=", "range=1" and "range=true", in exactly that case. The first pair
// decides, so "range=0&range=1" is off.
bool QueryFlag(std::string_view query, std::string_view name) {
  const std::optional<std::string_view> value = QueryValue(query, name);
  return value && (value->empty() || *value == "1" || *value == "true");
}

std::string UtcText(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds{seconds}};
  // floor rounds towards the past, so that the clock part is not negative before 1970: -1 gives
  // 1969-12-31T23:59:59Z.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  return text;
}

// rawAddress is still percent-encoded, whether it came from the path or from the query. The range
// is always included here, unlike in a batch.
void AnswerSingle(TServeState& state, int shard, std::string_view rawAddress,
                  TServeAnswer& answer) {
  const std::optional<std::string> text = PercentDecoded(rawAddress);
  if (!text) return AnswerError(400, "the address's percent-encoding is broken", answer);
  if (text->empty()) {
    return AnswerError(400, "needs an address: /v1/lookup/ADDRESS or /v1/lookup?ip=ADDRESS",
                       answer);
  }
  const TAddressOutcome outcome = AnswerAddress(state.Live(), *text, true, answer.body);
  // Counts lookups that found nothing too; broken encoding and empty text have returned before
  // this.
  state.Metrics().CountLookups(shard, 1);
  if (outcome == TAddressOutcome::kFound) {
    answer.status = 200;
    answer.contentType = kJson;
    answer.body += '\n';
    return;
  }
  // AnswerError assigns the body, so nothing AnswerAddress may have put there is sent.
  AnswerError(outcome == TAddressOutcome::kBadText ? 400 : 404, AddressMessage(*text, outcome),
              answer);
}

// A flat JSON array: its strings in order, and for every other element an empty slot with
// its index in FNotStrings. An array inside it, an object, or a body that is not an array
// stops the parse.
class TAddressArray : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> FItems;
  // Ascending, since elements arrive in order; AnswerBatch walks it with a single cursor.
  std::vector<std::size_t> FNotStrings;
  std::string FError;

  bool null() override { return Element(); }
  bool boolean(bool) override { return Element(); }
  bool number_integer(number_integer_t) override { return Element(); }
  bool number_unsigned(number_unsigned_t) override { return Element(); }
  bool number_float(number_float_t, const string_t&) override { return Element(); }
  bool string(string_t& value) override {
    // Depth 1 is inside the one array; a string that is itself the whole body arrives at depth 0
    // and is refused.
    if (FDepth != 1) return Refuse();
    // Tested before the push, so the 100,000th element is taken and the next one stops the parse
    // before the list grows further.
    if (FItems.size() >= kMaxBatchAddresses) return TooMany();
    FItems.push_back(std::move(value));
    return true;
  }
  bool binary(binary_t&) override { return Refuse(); }
  bool start_object(std::size_t) override { return Refuse(); }
  bool key(string_t&) override { return Refuse(); }
  bool end_object() override { return Refuse(); }
  bool start_array(std::size_t) override {
    if (FDepth != 0) return Refuse();
    ++FDepth;
    return true;
  }
  bool end_array() override {
    --FDepth;
    return true;
  }
  // Called by the parser for malformed JSON, including text after the closing bracket. An earlier
  // message in FError is kept.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    if (FError.empty()) FError = "the body is not JSON (at byte " + std::to_string(position) + ")";
    return false;
  }
  // Kept apart from FError because it leads to 413, where the other refusals lead to 400.
  bool FTooMany = false;

 private:
  bool Element() {
    if (FDepth != 1) return Refuse();
    if (FItems.size() >= kMaxBatchAddresses) return TooMany();
    FNotStrings.push_back(FItems.size());
    FItems.emplace_back();
    return true;
  }
  bool Refuse() {
    FError = "a JSON body must be one array of address strings";
    return false;
  }
  bool TooMany() {
    FTooMany = true;
    return false;
  }
  int FDepth = 0;
};

// The line carries its own status because the response as a whole is 200.
void AppendBatchError(int status, const std::string& message, std::string& out) {
  nlohmann::ordered_json line;
  line["error"] = message;
  line["status"] = status;
  out += Dumped(line);
  out += '\n';
}

// Either list form is read to its end and checked against the limits before the first output line
// is written, so a 400 or 413 for the whole list does not follow partial work.
void AnswerBatch(TServeState& state, int shard, const TServeRequest& request,
                 std::string_view query, TServeAnswer& answer) {
  if (request.body.size() > kMaxBatchBody) {
    return AnswerError(413, "the address list is larger than 1 MiB", answer);
  }
  const bool withRange = QueryFlag(query, "range");
  // One database for the whole list, so that every answer comes from the same file.
  const std::shared_ptr<const Database> db = state.Live().Current();
  std::string& out = answer.body;
  uint64_t lookups = 0;
  // Answers one text by the plain path and writes exactly one line for it, counting the lookup
  // whatever its outcome.
  auto take = [&](std::string_view text) {
    ++lookups;
    const TAddressOutcome outcome = AnswerAddress(*db, text, withRange, out);
    if (outcome == TAddressOutcome::kFound) {
      out += '\n';
    } else {
      AppendBatchError(outcome == TAddressOutcome::kBadText ? 400 : 404,
                       AddressMessage(text, outcome), out);
    }
  };

  std::string_view body = request.body;
  // Skips JSON's whitespace only to find a leading '['; the line branch starts again from
  // request.body.
  while (!body.empty() && (body.front() == ' ' || body.front() == '\n' || body.front() == '\r' ||
                           body.front() == '\t')) {
    body.remove_prefix(1);
  }
  // The first character alone selects the form; no content type is consulted.
  if (!body.empty() && body.front() == '[') {
    TAddressArray array;
    const bool parsed = nlohmann::json::sax_parse(body, &array);
    // Comes before the test of parsed: TooMany also makes sax_parse return false, but leaves
    // FError empty.
    if (array.FTooMany)
      return AnswerError(413, "the address list holds more than 100,000 addresses", answer);
    if (!parsed) return AnswerError(400, array.FError, answer);
    // An estimate of bytes per answer to save reallocations; the string still grows when answers
    // are longer.
    out.reserve(array.FItems.size() * (withRange ? 100 : 40));
    std::size_t nextNotString = 0;
    for (std::size_t i = 0; i < array.FItems.size(); ++i) {
      // Merges the two ascending sequences: with FNotStrings = {1}, the cursor matches at i = 1
      // and then runs off the end. Such elements are not counted as lookups.
      if (nextNotString < array.FNotStrings.size() && array.FNotStrings[nextNotString] == i) {
        ++nextNotString;
        AppendBatchError(400, "element " + std::to_string(i) + " is not a string", out);
        continue;
      }
      take(array.FItems[i]);
    }
  } else {
    // Lines; a carriage return before the line feed is dropped, empty lines are passed over.
    std::vector<std::string_view> lines;
    for (std::string_view rest = request.body; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Passed-over lines count neither towards the limit nor in the output, so output lines match
      // the non-empty input lines.
      if (line.empty()) continue;
      if (lines.size() == kMaxBatchAddresses) {
        return AnswerError(413, "the address list holds more than 100,000 addresses", answer);
      }
      // These are views into request.body, which must stay unchanged until the last answer is
      // written.
      lines.push_back(line);
    }
    out.reserve(lines.size() * (withRange ? 100 : 40));
    // The fast path for IPv4 lines: a group parsed, then searched together so that the
    // searches' memory reads overlap, then written in order. Any other line takes the plain
    // path in its place; the two write the same (the tests hold them to it).
    constexpr std::size_t kGroup = 32;
    TParsedAddress parsed[kGroup];
    bool found[kGroup];
    Match matches[kGroup];
    // 70 lines go through as groups of 32, 32 and 6.
    for (std::size_t start = 0; start < lines.size(); start += kGroup) {
      const std::size_t count = std::min(kGroup, lines.size() - start);
      for (std::size_t i = 0; i < count; ++i) {
        parsed[i] = ParseAddressText(lines[start + i]);
      }
      for (std::size_t i = 0; i < count; ++i) {
        // The && skips the search for other lines, whose ipv4 holds no address; matches[i] is read
        // below only where found[i] is true.
        found[i] =
            parsed[i].family == TAddressFamily::kIpv4 && db->Find(parsed[i].ipv4, matches[i]);
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::string_view line = lines[start + i];
        if (parsed[i].family != TAddressFamily::kIpv4) {
          // take counts the lookup itself, hence the separate ++lookups in the other two branches.
          take(line);
        } else if (found[i]) {
          ++lookups;
          AppendAnswerLine(line, matches[i], withRange, out);
          out += '\n';
        } else {
          ++lookups;
          AppendBatchError(404, AddressMessage(line, TAddressOutcome::kNoRange), out);
        }
      }
    }
  }
  state.Metrics().CountLookups(shard, lookups);
  // Stays 200 even when every line is an error; an empty body or "[]" gives 200 with no lines.
  answer.status = 200;
  answer.contentType = kJsonLines;
}

void AnswerInfo(TServeState& state, TServeAnswer& answer) {
  // Holding the pointer keeps metadata, a reference into the database, valid if a reload swaps the
  // file meanwhile.
  const std::shared_ptr<const Database> db = state.Live().Current();
  const format::TMetadata& metadata = db->Metadata();
  nlohmann::ordered_json info;
  info["format"] = db->FormatVersion();
  info["generation"] = state.Metrics().Generation();
  info["ipv4_ranges"] = db->RangeCount();
  info["ipv6_ranges"] = db->RangeCount6();
  // Files of format 1 get none of these fields, rather than zeros.
  if (db->FormatVersion() >= 2) {
    info["build_time"] = UtcText(metadata.buildTime);
    info["build_time_unix"] = metadata.buildTime;
    info["ipv4_rows"] = metadata.rows4;
    info["ipv6_rows"] = metadata.rows6;
    // Made an array explicitly, so that no sources prints as [] and not null.
    nlohmann::ordered_json sources = nlohmann::ordered_json::array();
    for (const format::TSourceFileInfo& source : metadata.sources) {
      nlohmann::ordered_json entry;
      entry["name"] = source.name;
      entry["size"] = source.size;
      sources.push_back(std::move(entry));
    }
    info["sources"] = std::move(sources);
  }
  answer.status = 200;
  answer.contentType = kJson;
  answer.body = Dumped(info) + "\n";
}

}  // namespace

TServeState::TServeState(LiveDatabase& live, TServeMetrics& metrics)
    : FLive(live), FMetrics(metrics) {
  // FGeneration already has its initial 1 here, so the first file is reported as generation 1.
  FMetrics.SetLoaded(FLive.Current()->Metadata().buildTime, FGeneration);
}

std::string TServeState::Reload() {
  // Held across the swap, the increment and SetLoaded, so that two reloads cannot interleave and
  // report one's file under the other's generation.
  const std::lock_guard lock(FReloadLock);
  try {
    FLive.Reload();
  } catch (const Exception& e) {
    // FGeneration is untouched on this path: a failed reload at generation 3 leaves 3 answering,
    // and the next success becomes 4.
    FMetrics.CountReload(false);
    return "reload failed, generation " + std::to_string(FGeneration) +
           " still answers: " + e.Message();
  }
  const std::shared_ptr<const Database> db = FLive.Current();
  ++FGeneration;
  FMetrics.SetLoaded(db->Metadata().buildTime, FGeneration);
  FMetrics.CountReload(true);
  return "reloaded " + db->FileName() + ": generation " + std::to_string(FGeneration) + ", " +
         std::to_string(db->RangeCount()) + " IPv4 ranges, " + std::to_string(db->RangeCount6()) +
         " IPv6 ranges";
}

// Leaves route and allow alone, so callers set those themselves.
void AnswerError(int status, std::string_view message, TServeAnswer& answer) {
  nlohmann::ordered_json error;
  error["error"] = message;
  answer.status = status;
  answer.contentType = kJson;
  answer.body = Dumped(error) + "\n";
}

void AnswerRequest(TServeState& state, int shard, const TServeRequest& request,
                   TServeAnswer& answer) {
  // The answer object may be reused, so what an earlier request left is cleared; status,
  // contentType and route are set on every path below.
  answer.body.clear();
  answer.allow = {};
  if (request.target.size() > kMaxTarget) {
    answer.route = TRoute::kOther;
    return AnswerError(414, "the target is longer than 2,048 bytes", answer);
  }
  const std::size_t question = request.target.find('?');
  const std::string_view path = request.target.substr(0, question);
  // Without the npos case, npos + 1 would wrap to 0 and make the whole target the query.
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : request.target.substr(question + 1);
  const bool get = request.method == "GET";

  // Sets the route before testing the method, so a 405 on these paths is counted under the path's
  // own route.
  auto only = [&](TRoute route, std::string_view allowed) {
    answer.route = route;
    if (request.method == allowed) return true;
    answer.allow = allowed;
    AnswerError(405, "this path answers " + std::string(allowed) + " alone", answer);
    return false;
  };

  if (path == kLookupPath) {
    answer.route = get ? TRoute::kLookup : TRoute::kBatch;
    if (get) {
      // A missing ip becomes empty text, which AnswerSingle turns into a 400 that explains both
      // forms.
      const std::optional<std::string_view> ip = QueryValue(query, "ip");
      return AnswerSingle(state, shard, ip.value_or(std::string_view{}), answer);
    }
    if (request.method == "POST") return AnswerBatch(state, shard, request, query, answer);
    // Neither a lookup nor a batch, so the provisional kBatch set above is replaced for the
    // metrics.
    answer.route = TRoute::kOther;
    answer.allow = "GET, POST";
    return AnswerError(405, "this path answers GET and POST alone", answer);
  }
  // The equal path was handled above, so a path with this prefix is longer and the index is in
  // range. The '/' test keeps "/v1/lookups" out.
  if (path.starts_with(kLookupPath) && path[kLookupPath.size()] == '/') {
    if (!only(TRoute::kLookup, "GET")) return;
    // Everything after the slash is the address, further slashes included; "/v1/lookup/" leaves it
    // empty and gets 400.
    return AnswerSingle(state, shard, path.substr(kLookupPath.size() + 1), answer);
  }
  if (path == "/v1/info") {
    if (only(TRoute::kInfo, "GET")) AnswerInfo(state, answer);
    return;
  }
  if (path == "/healthz") {
    if (!only(TRoute::kHealth, "GET")) return;
    answer.status = 200;
    answer.contentType = kText;
    answer.body = "ok\n";
    return;
  }
  if (path == "/metrics") {
    if (!only(TRoute::kMetrics, "GET")) return;
    answer.status = 200;
    answer.contentType = kPrometheus;
    answer.body = state.Metrics().Render();
    return;
  }
  answer.route = TRoute::kOther;
  AnswerError(404, "no such path; the service answers /v1/lookup, /v1/info, /healthz, /metrics",
              answer);
}

}  // namespace geodex::serve
