// The MMDB writer, read back with libmaxminddb as every MMDB reader would read the file.
#include "builder/MmdbWriter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "builder/MmdbSource.h"
#include "support/TempDir.h"

#ifdef GEODEX_HAVE_MAXMINDDB
#include <maxminddb.h>
#endif

namespace geodex::tools {
namespace {

// Builds MMDB files from a small set of ranges and reads them back in two ways: address by address
// through libmaxminddb, and as a source through LoadSources. Sample supplies the shared content,
// which tests alter before WriteSample writes it and fills in the report. TMmdb then opens the
// file, and its status has to be checked before any lookup. The tests that read files back are
// compiled only with libmaxminddb; those on the report and on range order run without it.
constexpr TCountryCode kAU = {'A', 'U'};
constexpr TCountryCode kNZ = {'N', 'Z'};
constexpr TCountryCode kJP = {'J', 'P'};
constexpr TCountryCode kGap = {'-', '-'};

Uint128 Ipv6(const char* text) {
  Uint128 address = 0;
  EXPECT_TRUE(ParseIpv6(text, address)) << text;
  return address;
}

// 1.0.0.0/24 AU in two halves (to be merged), 1.0.1.0/24 the gap, 1.0.2.0-1.0.2.9 NZ, and
// 2001:db8::/32 JP, 2001:db9::/32 AU, with an IPv6 range inside 6to4 that cannot be written.
TMmdbContent Sample() {
  // Ranges of each family are listed in ascending order without overlap, which BuildMmdb insists
  // on. 2001:db8::/32 and 2001:db9::/32 touch but carry different codes, so they must stay two
  // networks.
  TMmdbContent content;
  content.ipv4 = {{0x01000000, 0x0100007f, kAU},
                  {0x01000080, 0x010000ff, kAU},
                  {0x01000100, 0x010001ff, kGap},
                  {0x01000200, 0x01000209, kNZ}};
  content.ipv6 = {{Ipv6("2001:db8::"), Ipv6("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"), kJP},
                  {Ipv6("2001:db9::"), Ipv6("2001:db9:ffff:ffff:ffff:ffff:ffff:ffff"), kAU},
                  {Ipv6("2002:102::"), Ipv6("2002:102:ffff::"), kJP}};
  content.description = "sample";
  content.buildEpoch = 1700000000;
  return content;
}

std::string WriteSample(const testing::TempDir& dir, const TMmdbContent& content,
                        TMmdbReport& report) {
  const std::string path = dir.File("sample.mmdb");
  // The report is assigned before the path is returned, so callers can compare it with the opened
  // file.
  report = WriteMmdb(path, content);
  return path;
}

TEST(MmdbWriter, CountsWhatItWrites) {
  TMmdbReport report;
  const std::string bytes = BuildMmdb(Sample(), report);
  EXPECT_EQ(report.recordBits, 24);
  EXPECT_EQ(report.maps, 3);      // AU, NZ, JP, each once
  EXPECT_EQ(report.networks, 4);  // the AU halves merged; 1.0.2.0-9 is one range
  EXPECT_EQ(report.unwritableRanges6, 1);
  EXPECT_EQ(report.bytes, static_cast<int64_t>(bytes.size()));
  // The same content gives the same bytes.
  TMmdbReport again;
  EXPECT_TRUE(BuildMmdb(Sample(), again) == bytes);
}

TEST(MmdbWriter, RefusesRangesOutOfOrder) {
  TMmdbContent content = Sample();
  std::swap(content.ipv4[0], content.ipv4[1]);
  TMmdbReport report;
  EXPECT_THROW(BuildMmdb(content, report), Exception);
  // Starts again from a good sample, so that the IPv6 overlap is the only reason left to throw.
  content = Sample();
  // The second range now begins on the last address of the first: one shared address is enough.
  content.ipv6[1].first = content.ipv6[0].last;  // overlapping
  EXPECT_THROW(BuildMmdb(content, report), Exception);
}

#ifdef GEODEX_HAVE_MAXMINDDB

// Owns one libmaxminddb handle for a test. A failed open is kept in the status instead of thrown,
// and the destructor closes only a handle that was opened. In the tests it is declared after the
// TempDir, so the file is closed before the directory object is destroyed.
class TMmdb {
 public:
  explicit TMmdb(const std::string& path) {
    FStatus = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &FDb);
  }
  ~TMmdb() {
    if (FStatus == MMDB_SUCCESS) MMDB_close(&FDb);
  }
  int Status() const { return FStatus; }
  MMDB_s& Db() { return FDb; }

  // The string at path of the address's entry; "not found" without an entry, "" without
  // the path.
  std::string Lookup(const char* address, const char* const* path, uint16_t* prefix = nullptr) {
    int addressError = 0;
    int error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_string(&FDb, address, &addressError, &error);
    EXPECT_EQ(addressError, 0);
    EXPECT_EQ(error, MMDB_SUCCESS);
    // For an IPv4 address in an IPv6 tree libmaxminddb counts the prefix over 128 bits, so a /24
    // is reported as 120.
    if (prefix != nullptr) *prefix = result.netmask;
    if (!result.found_entry) return "not found";
    MMDB_entry_data_s data;
    // has_data is read only after the call succeeds, since data is not initialised before it.
    if (MMDB_aget_value(&result.entry, &data, path) != MMDB_SUCCESS || !data.has_data) return "";
    EXPECT_EQ(data.type, MMDB_DATA_TYPE_UTF8_STRING);
    // The string points into the database and has no terminating zero, so its length must come
    // from data_size.
    return std::string(data.utf8_string, data.data_size);
  }

 private:
  MMDB_s FDb{};
  int FStatus = 0;
};

// MMDB_aget_value walks the keys until it meets the null pointer, so each list must end with one.
const char* const kNested[] = {"country", "iso_code", nullptr};
const char* const kFlat[] = {"country_code", nullptr};

// Every record width, the answers of both families, the aliases and the gap alike.
TEST(MmdbWriter, LibmaxminddbAnswersAsTheRangesSayAtEveryRecordWidth) {
  for (const int bits : {24, 28, 32}) {
    SCOPED_TRACE(bits);
    const testing::TempDir dir;
    TMmdbContent content = Sample();
    // The sample fits in 24-bit records, so the wider layouts are written only because this
    // minimum asks for them.
    content.minRecordBits = bits;
    TMmdbReport report;
    TMmdb db(WriteSample(dir, content, report));
    ASSERT_EQ(db.Status(), MMDB_SUCCESS) << MMDB_strerror(db.Status());
    EXPECT_EQ(db.Db().metadata.record_size, bits);
    EXPECT_EQ(db.Db().metadata.ip_version, 6);
    EXPECT_EQ(db.Db().metadata.node_count, report.nodes);
    EXPECT_EQ(db.Db().metadata.build_epoch, 1700000000u);
    EXPECT_STREQ(db.Db().metadata.database_type, "geodex-Country");
    ASSERT_EQ(db.Db().metadata.languages.count, 1u);
    EXPECT_STREQ(db.Db().metadata.languages.names[0], "en");
    ASSERT_EQ(db.Db().metadata.description.count, 1u);
    EXPECT_STREQ(db.Db().metadata.description.descriptions[0]->description, "sample");

    const struct {
      const char* address;
      const char* code;
    } cases[] = {
        {"1.0.0.0", "AU"},         {"1.0.0.255", "AU"},         {"1.0.1.0", "not found"},
        {"1.0.2.9", "NZ"},         {"1.0.2.10", "not found"},   {"0.255.255.255", "not found"},
        {"::ffff:1.0.0.7", "AU"},  {"::ffff:1.0.2.3", "NZ"},    {"2002:100:5::", "AU"},
        {"2002:100:203::", "NZ"},  {"::1.0.2.3", "NZ"},         {"2001:db8::1", "JP"},
        {"2001:db9:ffff::", "AU"}, {"2001:dba::", "not found"},
    };
    for (const auto& [address, code] : cases) {
      EXPECT_EQ(db.Lookup(address, kNested), code) << address;
      EXPECT_EQ(db.Lookup(address, kFlat), code) << address;
    }
    // Equal neighbours merged: 1.0.0.0/24 is one network, /120 under ::/96.
    uint16_t prefix = 0;
    db.Lookup("1.0.0.200", kNested, &prefix);
    EXPECT_EQ(prefix, 120);
  }
}

TEST(MmdbWriter, EachSchemaWritesItsPathAlone) {
  const struct {
    TMmdbSchema schema;
    const char* nested;
    const char* flat;
  } cases[] = {{TMmdbSchema::kBoth, "AU", "AU"},
               {TMmdbSchema::kNested, "AU", ""},
               {TMmdbSchema::kFlat, "", "AU"}};
  for (const auto& [schema, nested, flat] : cases) {
    const testing::TempDir dir;
    TMmdbContent content = Sample();
    content.schema = schema;
    TMmdbReport report;
    TMmdb db(WriteSample(dir, content, report));
    ASSERT_EQ(db.Status(), MMDB_SUCCESS);
    // A path the schema leaves out gives "" and not "not found": the address still has an entry,
    // which lacks that key.
    EXPECT_EQ(db.Lookup("1.0.0.1", kNested), nested);
    EXPECT_EQ(db.Lookup("1.0.0.1", kFlat), flat);
  }
}

// An empty database and one code for the whole space are valid files too.
TEST(MmdbWriter, WritesTheSmallestContents) {
  // With kGap no address gets an entry; with kAU every address tried below does, including the
  // first and last of each family.
  for (const TCountryCode code : {kGap, kAU}) {
    const testing::TempDir dir;
    TMmdbContent content;  // build epoch 0, which libmaxminddb takes for none, as well
    content.ipv4 = {{0, 0xffffffffu, code}};
    content.ipv6 = {{0, ~Uint128{0}, code}};
    TMmdbReport report;
    TMmdb db(WriteSample(dir, content, report));
    ASSERT_EQ(db.Status(), MMDB_SUCCESS);
    const std::string want = code == kGap ? "not found" : "AU";
    for (const char* address : {"0.0.0.0", "255.255.255.255", "::ffff:8.8.8.8",
                                "2400::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
      EXPECT_EQ(db.Lookup(address, kNested), want) << address;
    }
  }
}

// Written, then read as a source: the rows give back the ranges, IPv4 once.
TEST(MmdbWriter, ReadsBackAsASourceOfTheSameRanges) {
  const testing::TempDir dir;
  TMmdbReport report;
  const std::string path = WriteSample(dir, Sample(), report);
  TSourceTable table = LoadSources({path}, TSourceOptions{});
  EXPECT_EQ(table.counts.aliases, 2);
  const TFamilyRows families = SplitFamilies(table.rows);
  const TRangeMap map(families.ipv4, kGap);
  const std::vector<TRange> want4 = {{0, 0x00ffffff, kGap},
                                     {0x01000000, 0x010000ff, kAU},
                                     {0x01000100, 0x010001ff, kGap},
                                     {0x01000200, 0x01000209, kNZ},
                                     {0x0100020a, 0xffffffffu, kGap}};
  ASSERT_EQ(map.Size(), want4.size());
  for (std::size_t i = 0; i < want4.size(); ++i) {
    EXPECT_EQ(map.First(i), want4[i].first);
    EXPECT_EQ(map.Last(i), want4[i].last);
    EXPECT_EQ(map.Code(i), want4[i].code);
  }
  const TRangeMap6 map6(families.ipv6, kGap);
  EXPECT_EQ(map6.CodeOf(Ipv6("2001:db8:1::")), kJP);
  EXPECT_EQ(map6.CodeOf(Ipv6("2001:db9:1::")), kAU);
  EXPECT_EQ(map6.CodeOf(Ipv6("2001:dba::")), kGap);
  EXPECT_EQ(map6.CodeOf(Ipv6("2002:102:1::")), kGap);  // 6to4 is the IPv4 alias, read once
  EXPECT_EQ(map6.Size(), 4u);                          // the gap, JP, AU, the gap
}

#endif  // GEODEX_HAVE_MAXMINDDB

}  // namespace
}  // namespace geodex::tools
