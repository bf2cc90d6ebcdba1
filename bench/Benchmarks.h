// geodex-bench's benchmarks, registered under the names of Contenders.h: one lookup per
// iteration through the same keys for every lookup contender; the first touch of each block
// on fresh objects; Create, Preload and the range table it builds; geodex build on the
// source; the records-per-block sweep.
#pragma once

#include "BenchSetup.h"

namespace geodex::bench {

void RegisterBenchmarks(TBench& bench);

}  // namespace geodex::bench
