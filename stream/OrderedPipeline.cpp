#include "stream/OrderedPipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace geodex::tools {
namespace {

// What the stages share, under mutex. Items are numbered from 0 as read; item i lives in slot
// i % slots. Items below written are out; from written to taken they are being worked on or
// wait for the writer; from taken to read they wait for a worker.
class TPipeline {
 public:
  TPipeline(std::size_t slots, const TOrderedStages& stages)
      : FSlots(slots), FStages(stages), FAnswered(slots, 0), FFailures(slots) {}

  void Work() {
    for (;;) {
      std::unique_lock lock(FMutex);
      FWorkReady.wait(lock, [this] { return FStop || FTaken < FRead || FInputDone; });
      if (FStop || FTaken == FRead) return;  // stopped, or the input is over and all taken
      const std::size_t item = FTaken++;
      const std::size_t slot = item % FSlots;
      lock.unlock();
      try {
        FStages.work(slot);
      } catch (...) {
        FFailures[slot] = std::current_exception();
      }
      lock.lock();
      FAnswered[slot] = 1;
      if (item == FWritten) FWritable.notify_one();
    }
  }

  void Write() {
    for (;;) {
      std::unique_lock lock(FMutex);
      FWritable.wait(lock, [this] {
        return FStop || FAnswered[FWritten % FSlots] != 0 || (FInputDone && FWritten == FRead);
      });
      if (FStop || FAnswered[FWritten % FSlots] == 0) return;
      const std::size_t slot = FWritten % FSlots;
      const std::exception_ptr failure = FFailures[slot];
      lock.unlock();
      try {
        if (failure) std::rethrow_exception(failure);
        FStages.write(slot);
      } catch (...) {
        lock.lock();
        FWriteFailure = std::current_exception();
        Stop();
        return;
      }
      lock.lock();
      FAnswered[slot] = 0;
      FFailures[slot] = nullptr;
      ++FWritten;
      FSlotFree.notify_one();
    }
  }

  // On the calling thread, until the input is over or the writer has failed.
  void Read() {
    bool wait = false;  // for every item read to be written before the next read
    std::exception_ptr readFailure;
    for (;;) {
      {
        std::unique_lock lock(FMutex);
        FSlotFree.wait(lock, [this, wait] {
          return FStop || (FRead - FWritten < FSlots && (!wait || FWritten == FRead));
        });
        if (FStop) return;
      }
      // Only this thread changes FRead, so it reads it here without the lock.
      TReadResult result = TReadResult::kEnd;
      try {
        result = FStages.read(FRead % FSlots);
      } catch (...) {
        readFailure = std::current_exception();
      }
      std::lock_guard lock(FMutex);
      if (result == TReadResult::kEnd) {
        FInputDone = true;
        FReadFailure = readFailure;
        FWorkReady.notify_all();
        FWritable.notify_one();
        return;
      }
      ++FRead;
      wait = result == TReadResult::kItemThenWait;
      FWorkReady.notify_one();
    }
  }

  void Stop() {  // under the lock
    FStop = true;
    FWorkReady.notify_all();
    FWritable.notify_all();
    FSlotFree.notify_all();
  }
  void StopNow() {
    std::lock_guard lock(FMutex);
    Stop();
  }

  // After every thread has ended: the failure that ends the run, if any.
  void RethrowFailure() const {
    if (FWriteFailure) std::rethrow_exception(FWriteFailure);
    if (FReadFailure) std::rethrow_exception(FReadFailure);
  }

 private:
  const std::size_t FSlots;
  const TOrderedStages& FStages;
  std::mutex FMutex;
  std::condition_variable FWorkReady;  // an item to work on, or the end
  std::condition_variable FWritable;   // the next item to write is answered, or the end
  std::condition_variable FSlotFree;   // an item was written
  std::size_t FRead = 0;
  std::size_t FTaken = 0;
  std::size_t FWritten = 0;
  std::vector<char> FAnswered;  // per slot: worked on, waiting for the writer
  std::vector<std::exception_ptr> FFailures;
  bool FInputDone = false;
  bool FStop = false;
  std::exception_ptr FWriteFailure;
  std::exception_ptr FReadFailure;
};

// Joins the threads however the run ends.
class TThreads {
 public:
  TThreads() = default;
  ~TThreads() { Join(); }
  TThreads(const TThreads&) = delete;
  TThreads& operator=(const TThreads&) = delete;

  // False when the thread could not be started (no thread or no memory to be had); reserved
  // room first, so that a started thread is always kept.
  template <typename TBody>
  bool Start(TBody body) noexcept {
    try {
      if (FThreads.size() == FThreads.capacity()) return false;
      FThreads.emplace_back(body);
      return true;
    } catch (...) {
      return false;
    }
  }
  void Reserve(std::size_t count) { FThreads.reserve(count); }
  std::size_t Count() const noexcept { return FThreads.size(); }
  void Join() {
    for (std::thread& thread : FThreads) {
      if (thread.joinable()) thread.join();
    }
    FThreads.clear();
  }

 private:
  std::vector<std::thread> FThreads;
};

}  // namespace

bool RunOrdered(int workers, std::size_t slots, const TOrderedStages& stages) {
  TPipeline pipeline(slots, stages);
  TThreads threads;
  threads.Reserve(static_cast<std::size_t>(workers) + 1);
  threads.Start([&pipeline] { pipeline.Write(); });
  for (int i = 0; i < workers && threads.Count() > 0; ++i) {
    if (!threads.Start([&pipeline] { pipeline.Work(); })) break;
  }
  if (threads.Count() < 2) {  // no writer, or no worker: nothing read yet
    pipeline.StopNow();
    threads.Join();
    return false;
  }
  try {
    pipeline.Read();
  } catch (...) {
    pipeline.StopNow();
    throw;
  }
  threads.Join();
  pipeline.RethrowFailure();
  return true;
}

}  // namespace geodex::tools
