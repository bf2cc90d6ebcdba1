// GeoLite2-style CSV: Blocks files with their Locations file.
#include "builder/GeoLite2Locations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "builder/SourceError.h"
#include "support/TempDir.h"

namespace geodex::tools {
namespace {

// Writes small Locations and Blocks CSV files into a temporary directory, loads them through
// LoadSources and compares the country codes or the exact error text that comes back. The fixture
// puts one good Locations file in place before each test body, and CodeOf turns a single Blocks
// row into a short string: a code, "gap" or an error. The later tests call LoadSources directly,
// to vary where the Locations file is found and what is wrong with it.
constexpr std::string_view kLocations =
    "geoname_id,locale_code,continent_code,continent_name,country_iso_code,country_name,"
    "is_in_european_union\n"
    "2077456,en,OC,Oceania,AU,Australia,0\n"
    "6255148,en,EU,Europe,,,0\n"
    "1835841,en,AS,Asia,KR,\"Korea, Republic of\",0\n";
constexpr std::string_view kBlocksHeader =
    "network,geoname_id,registered_country_geoname_id,represented_country_geoname_id,"
    "is_anonymous_proxy,is_satellite_provider,is_anycast\n";

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

class GeoLite2Test : public ::testing::Test {
 protected:
  // FDir is declared further down but is already constructed when this body runs, so the directory
  // can be used here.
  GeoLite2Test() { WriteFile(FDir.File("Locations.csv"), kLocations); }
  // The code of one Blocks row, or the error it raises after "<file>:2: ".
  std::string CodeOf(std::string_view row) {
    const std::string blocks = FDir.File("Blocks.csv");
    // Each call overwrites the same Blocks.csv, so a row is judged alone and cannot be affected by
    // the case before it.
    WriteFile(blocks, std::string(kBlocksHeader) + std::string(row) + "\n");
    TSourceOptions options;
    options.locationFiles = {FDir.File("Locations.csv")};
    try {
      const TSourceTable table = LoadSources({blocks}, options);
      const TSourceRow& got = table.rows.at(0);
      return got.noCountry ? "gap" : std::string(CodeView(got.code));
    } catch (const ESourceError& error) {
      EXPECT_EQ(error.Message().rfind(blocks + ":2: ", 0), 0u) << error.Message();
      // Drops the path and the four characters of ":2: ", so the expected texts need not know the
      // temporary directory.
      return error.Message().substr(blocks.size() + 4);
    }
  }
  testing::TempDir FDir;
};

TEST_F(GeoLite2Test, RowsTakeTheirLocationsCountry) {
  const struct {
    const char* row;
    const char* want;
  } cases[] = {
      {"1.0.0.0/24,2077456,2077456,,0,0,", "AU"},
      {"1.0.0.0/24,,1835841,,0,0,", "KR"},         // registered country when no location
      {"1.0.0.0/24,1835841,2077456,,0,0,", "KR"},  // the location first
      {"2001:200::/32,2077456,,,0,0,", "AU"},
      {"1.0.0.0/24,6255148,,,0,0,", "gap"},  // a continent has no country
      {"1.0.0.0/24,,,,1,0,", "gap"},
      {"1.0.0.0/24,999,,,0,0,",
       "field 2 (geoname_id) '999' is not in the Locations file "},  // + its name
      {"1.0.0.0/24,,x1,,0,0,", "field 3 (registered_country_geoname_id) 'x1' is not a number"},
      {"1.0.0.0/24,2077456",
       "missing fields: 3 expected (network,geoname_id,registered_country_geoname_id), 2 found"},
  };
  for (const auto& [row, want] : cases) {
    const std::string got = CodeOf(row);
    // Compares only as many characters as want has, because the unknown-id message goes on with a
    // path that changes with the directory.
    EXPECT_EQ(got.substr(0, std::string_view(want).size()), want) << row;
  }
  // Covers the tail that the prefix comparison above leaves out: the message must name the
  // Locations file that was searched.
  EXPECT_NE(CodeOf("1.0.0.0/24,999,,,0,0,").find("Locations.csv"), std::string::npos);
}

// The Locations file is found among the sources by its header, wherever it stands; without
// one, the Blocks file says what it needs.
TEST_F(GeoLite2Test, LocationsAmongTheSourcesAndWithout) {
  WriteFile(FDir.File("B4.csv"), std::string(kBlocksHeader) + "1.0.0.0/24,2077456,,,0,0,\n");
  WriteFile(FDir.File("B6.csv"), std::string(kBlocksHeader) + "2001:200::/32,1835841,,,0,0,\n");
  // The Locations file stands between the two Blocks files, so B4.csv comes before the file that
  // its ids need.
  const TSourceTable table =
      LoadSources({FDir.File("B4.csv"), FDir.File("Locations.csv"), FDir.File("B6.csv")}, {});
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(CodeView(table.rows[0].code), "AU");
  EXPECT_EQ(CodeView(table.rows[1].code), "KR");
  EXPECT_EQ(table.files.size(), 2u);  // the Locations file holds no range
  try {
    LoadSources({FDir.File("B4.csv")}, {});
    FAIL() << "a Blocks file without Locations was read";
  } catch (const ESourceError& error) {
    EXPECT_EQ(error.Message(), FDir.File("B4.csv") +
                                   ": a GeoLite2 Blocks file needs its Locations file "
                                   "(--locations FILE, or the file among the sources)");
  }
}

TEST_F(GeoLite2Test, BadLocationsNameFileLineAndField) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"geoname_id,locale_code,continent_code,country_iso_code\n1,en,EU,EUR\n",
       ":2: field 4 (country_iso_code): country code 'EUR' is not two letters"},
      {"geoname_id,locale_code,continent_code,country_iso_code\nx,en,EU,DE\n",
       ":2: field 1 (geoname_id) 'x' is not a number"},
      {"geoname_id,locale_code,continent_code\n1,en,EU\n",
       ":1: the header names no country_iso_code field"},
  };
  for (const auto& [text, error] : cases) {
    WriteFile(FDir.File("Bad.csv"), text);
    TSourceOptions options;
    options.locationFiles = {FDir.File("Bad.csv")};
    // This Blocks row is well formed and uses id 1, and the expected message starts with the path
    // of Bad.csv, so an error blamed on B.csv fails the test.
    WriteFile(FDir.File("B.csv"), std::string(kBlocksHeader) + "1.0.0.0/24,1,,,0,0,\n");
    try {
      LoadSources({FDir.File("B.csv")}, options);
      ADD_FAILURE() << text;
    } catch (const ESourceError& e) {
      EXPECT_EQ(e.Message(), FDir.File("Bad.csv") + error);
    }
  }
}

}  // namespace
}  // namespace geodex::tools
