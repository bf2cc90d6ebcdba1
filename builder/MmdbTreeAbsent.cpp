// Stands in for MmdbTree.cpp where libmaxminddb is not installed: MMDB sources say so.
#include "builder/MmdbSource.h"
#include "builder/SourceError.h"

namespace geodex::tools {

bool MmdbSourcesSupported() { return false; }

TSourceCounts ReadMmdbFile(std::string_view name, const std::string&, const TSourceOptions&,
                           std::vector<TSourceRow>&) {
  throw ESourceError(std::string(name) +
                     ": reading MMDB sources needs libmaxminddb, which this geodex was built "
                     "without (install libmaxminddb-dev and rebuild)");
}

}  // namespace geodex::tools
