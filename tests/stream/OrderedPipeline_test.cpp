#include "stream/OrderedPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace geodex::tools {
namespace {

// Items are numbers read from 0 to count - 1 into slots; a worker squares its item, taking a
// varying time so that items finish out of order; the writer keeps what it gets. Counts what
// is read and not yet written, and the most it reached.
struct TSquares {
  TSquares(std::size_t slots, int itemCount) : items(slots), squares(slots), count(itemCount) {}

  TOrderedStages Stages() {
    TOrderedStages stages;
    stages.read = [this](std::size_t slot) {
      if (next == count) return TReadResult::kEnd;
      items[slot] = next++;
      const int now = ++pending;
      int most = mostPending.load();
      while (now > most && !mostPending.compare_exchange_weak(most, now)) {
      }
      return TReadResult::kItem;
    };
    stages.work = [this](std::size_t slot) {
      const int item = items[slot];
      // Every seventh item is slow, so that later ones pass it.
      if (item % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
      squares[slot] = int64_t{item} * item;
    };
    stages.write = [this](std::size_t slot) {
      written.push_back(squares[slot]);
      --pending;
    };
    return stages;
  }

  std::vector<int> items;
  std::vector<int64_t> squares;
  std::vector<int64_t> written;
  int count;
  int next = 0;
  std::atomic<int> pending{0};
  std::atomic<int> mostPending{0};
};

std::vector<int64_t> SquaresBelow(int count) {
  std::vector<int64_t> squares;
  for (int i = 0; i < count; ++i) squares.push_back(int64_t{i} * i);
  return squares;
}

TEST(OrderedPipeline, WritesEveryItemInTheOrderReadWithinTheSlots) {
  const struct {
    int workers;
    std::size_t slots;
    int items;
  } cases[] = {{1, 1, 50},    {1, 4, 300}, {2, 1, 50}, {3, 2, 300},
               {8, 18, 2000}, {8, 3, 500}, {4, 10, 0}, {4, 10, 1}};
  for (const auto& c : cases) {
    TSquares run(c.slots, c.items);
    EXPECT_TRUE(RunOrdered(c.workers, c.slots, run.Stages()));
    EXPECT_EQ(run.written, SquaresBelow(c.items)) << c.workers << " workers, " << c.slots;
    EXPECT_LE(run.mostPending.load(), static_cast<int>(c.slots)) << c.workers << " workers";
    EXPECT_EQ(run.pending.load(), 0);
  }
}

TEST(OrderedPipeline, EveryWorkerWorksAtOnce) {
  // The first items each wait in work until all workers hold one: a pipeline that ran fewer
  // workers at a time would wait here until the timeout.
  constexpr int kWorkers = 4;
  std::vector<int> items(kWorkers + 2);
  int next = 0;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
  TOrderedStages stages;
  stages.read = [&](std::size_t slot) {
    if (next == 20) return TReadResult::kEnd;
    items[slot] = next++;
    return TReadResult::kItem;
  };
  stages.work = [&](std::size_t slot) {
    std::unique_lock lock(mutex);
    most = std::max(most, ++inside);
    changed.notify_all();
    if (items[slot] < kWorkers) {
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return most == kWorkers; });
    }
    --inside;
  };
  std::vector<int> written;
  stages.write = [&](std::size_t slot) { written.push_back(items[slot]); };
  EXPECT_TRUE(RunOrdered(kWorkers, items.size(), stages));
  EXPECT_EQ(most, kWorkers);
  ASSERT_EQ(written.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(written[static_cast<std::size_t>(i)], i);
}

TEST(OrderedPipeline, AnItemThenWaitIsWrittenBeforeTheNextRead) {
  std::vector<int> items(6);
  int next = 0;
  std::atomic<int> writtenCount{0};
  std::vector<int> writtenWhenRead;  // by item: how many items were written when it was read
  TOrderedStages stages;
  stages.read = [&](std::size_t slot) {
    if (next == 40) return TReadResult::kEnd;
    writtenWhenRead.push_back(writtenCount.load());
    items[slot] = next++;
    return items[slot] % 10 == 4 ? TReadResult::kItemThenWait : TReadResult::kItem;
  };
  stages.work = [](std::size_t) {};
  stages.write = [&](std::size_t) { ++writtenCount; };
  EXPECT_TRUE(RunOrdered(4, items.size(), stages));
  EXPECT_EQ(writtenCount.load(), 40);
  for (const int waited : {5, 15, 25, 35}) {
    EXPECT_EQ(writtenWhenRead[static_cast<std::size_t>(waited)], waited) << waited;
  }
}

// Which stage fails at which item, and what comes out.
enum class TFailIn { kRead, kWork, kWrite };

TEST(OrderedPipeline, AFailureComesOutAfterTheItemsBeforeItAndNothingAfter) {
  for (const TFailIn where : {TFailIn::kRead, TFailIn::kWork, TFailIn::kWrite}) {
    for (const int workers : {1, 5}) {
      constexpr int kFailAt = 37;
      std::vector<int> items(8);
      int next = 0;
      std::vector<int> written;
      TOrderedStages stages;
      stages.read = [&](std::size_t slot) {
        if (where == TFailIn::kRead && next == kFailAt) throw std::runtime_error("read");
        items[slot] = next++;  // an endless input: only the failure ends the run
        return TReadResult::kItem;
      };
      stages.work = [&](std::size_t slot) {
        if (where == TFailIn::kWork && items[slot] == kFailAt) throw std::runtime_error("work");
      };
      stages.write = [&](std::size_t slot) {
        if (where == TFailIn::kWrite && items[slot] == kFailAt) throw std::runtime_error("write");
        written.push_back(items[slot]);
      };
      std::string message;
      try {
        RunOrdered(workers, items.size(), stages);
      } catch (const std::runtime_error& e) {
        message = e.what();
      }
      const char* expected = where == TFailIn::kRead   ? "read"
                             : where == TFailIn::kWork ? "work"
                                                       : "write";
      EXPECT_EQ(message, expected) << workers << " workers";
      ASSERT_EQ(written.size(), std::size_t{kFailAt}) << expected << ", " << workers;
      for (int i = 0; i < kFailAt; ++i) EXPECT_EQ(written[static_cast<std::size_t>(i)], i);
      // Reading stops within the slots of the failure.
      EXPECT_LE(next, kFailAt + static_cast<int>(items.size())) << expected;
    }
  }
}

TEST(OrderedPipeline, AWriteFailureComesOutBeforeAReadFailure) {
  std::vector<int> items(4);
  int next = 0;
  std::atomic<bool> writeFailed{false};
  TOrderedStages stages;
  stages.read = [&](std::size_t slot) {
    // The read fails once the write has: both failures are there when the run ends.
    if (next == 3) {
      while (!writeFailed) std::this_thread::yield();
      throw std::runtime_error("read");
    }
    items[slot] = next++;
    return TReadResult::kItem;
  };
  stages.work = [](std::size_t) {};
  stages.write = [&](std::size_t slot) {
    if (items[slot] == 1) {
      writeFailed = true;
      throw std::runtime_error("write");
    }
  };
  try {
    RunOrdered(2, items.size(), stages);
    ADD_FAILURE() << "no failure came out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "write");
  }
}

TEST(OrderedPipeline, NoWorkerIsNoRunAndNothingIsRead) {
  bool read = false;
  TOrderedStages stages;
  stages.read = [&](std::size_t) {
    read = true;
    return TReadResult::kEnd;
  };
  stages.work = [](std::size_t) {};
  stages.write = [](std::size_t) {};
  EXPECT_FALSE(RunOrdered(0, 4, stages));
  EXPECT_FALSE(RunOrdered(2, 0, stages));
  EXPECT_FALSE(read);
}

}  // namespace
}  // namespace geodex::tools
