/*
 * Brings an MMDB source into a source table, whichever way it arrives. AppendMmdbSource gives
 * ReadMmdbFile a path: the source's own when it is a plain regular file, otherwise that of a
 * temporary copy filled from the source's bytes. Messages carry the source's name in both cases,
 * not the copy's. The counts that come back are added to the table, and DescribeMmdbCounts puts
 * such counts into words.
 */
#include "builder/MmdbSource.h"

#include <cstdlib>
#include <optional>

#include "builder/SourceError.h"
#include "geodex/Exceptions.h"

namespace geodex::tools {
namespace {

// A temporary copy of an MMDB source that libmaxminddb can open by name (it maps files,
// and reads neither pipes nor gzip), removed when done.
class TTemporaryCopy {
 public:
  TTemporaryCopy(TEnv& env, std::string_view bytes) : FEnv(env) {
    const char* folder = std::getenv("TMPDIR");
    const std::string prefix =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/geodex-mmdb-";
    // Mode 0600 keeps the copy readable and writable by its owner alone.
    FFile = env.CreateUnique(prefix, 0600);
    FFile->Write(bytes);
  }
  ~TTemporaryCopy() {
    // The name is copied out first, because the file object that holds it is gone after the reset.
    const std::string name = FFile->FileName();
    FFile.reset();
    FEnv.Remove(name);
  }
  TTemporaryCopy(const TTemporaryCopy&) = delete;
  TTemporaryCopy& operator=(const TTemporaryCopy&) = delete;
  const std::string& Name() const { return FFile->FileName(); }

 private:
  TEnv& FEnv;
  std::unique_ptr<TWritableFile> FFile;
};

}  // namespace

// A head shorter than the probe is searched whole; an empty one is not binary.
bool IsBinarySource(std::string_view head) {
  return head.substr(0, kBinaryProbe).find('\0') != std::string_view::npos;
}

bool ParseMmdbPath(std::string_view text, std::vector<std::string>& keys, std::string& reason) {
  // One "/" anywhere makes dots part of the keys: "a.b/c" gives "a.b" and "c", while "a.b" gives
  // "a" and "b".
  const char separator = text.find('/') != std::string_view::npos ? '/' : '.';
  keys.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    const std::string_view key =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    // Catches empty text, doubled separators and one at either end; the keys found before it stay
    // in keys.
    if (key.empty()) {
      reason = "data path " + QuoteField(text) + " has an empty key";
      return false;
    }
    keys.emplace_back(key);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

void AppendMmdbSource(TSourceTable& table, std::string_view fileName, TSourceLines& lines,
                      const TSourceOptions& options) {
  if (!MmdbSourcesSupported()) {
    throw ESourceError(lines.Name() +
                       ": an MMDB file: reading MMDB sources needs libmaxminddb, which this "
                       "geodex was built without (install libmaxminddb-dev and rebuild)");
  }
  TEnv& env = options.env != nullptr ? *options.env : TEnv::Default();
  TSourceCounts counts;
  int64_t size = 0;
  // The walk hands its rows to options.onRow as it finds them, when set: none are kept.
  if (!lines.Compressed() && fileName != "-" &&
      env.Status(fileName, true).kind == TFileKind::kRegular) {
    size = env.Status(fileName, true).size;
    counts = ReadMmdbFile(lines.Name(), std::string(fileName), options, table.rows);
  } else {
    // The inflated bytes are freed once written: the walk reads the copy.
    const TTemporaryCopy copy(env, lines.Rest(kMaxMmdbBytes));
    // Taken after Rest has run, so that it includes what Rest consumed.
    size = lines.Consumed();
    counts = ReadMmdbFile(lines.Name(), copy.Name(), options, table.rows);
  }
  // Reached only when the walk succeeds: a source that raises adds neither counts nor a file
  // entry.
  table.counts += counts;
  table.files.push_back({lines.Name(), counts, size});
}

std::string DescribeMmdbCounts(const TSourceCounts& counts) {
  // Used rows can outnumber networks, as a network holding all of ::/96 gives an IPv4 row and an
  // IPv6 row.
  std::string text = WithThousands(counts.networks) + " networks read, " +
                     WithThousands(counts.used) + " rows used (" +
                     WithThousands(counts.used - counts.usedIpv6) + " IPv4, " +
                     WithThousands(counts.usedIpv6) + " IPv6), " + WithThousands(counts.uncoded) +
                     " without a country code";
  if (counts.skipped != 0) text += ", " + WithThousands(counts.skipped) + " bad rows skipped";
  if (counts.aliases != 0) {
    text += ", " + WithThousands(counts.aliases) +
            " aliases of the IPv4 tree passed over (::ffff:0:0/96, 2002::/16)";
  }
  return text;
}

}  // namespace geodex::tools
