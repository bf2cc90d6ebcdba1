#include "stream/OrderedPipeline.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace geodex::tools {
namespace {

// A word that threads sleep on until something they wait for may have changed. It carries no
// meaning of its own: a thread changes what others wait for, then calls Signal; a waiter
// tests its condition between reading the word and sleeping on it, so no change is missed.
// Signal costs a system call only while a thread sleeps on the word (the standard library
// keeps count), and a waiter spins briefly before it sleeps: a stage that waits for another
// that is nearly done does not sleep at all.
class TEvent {
 public:
  void Signal() noexcept {
    FCount.fetch_add(1, std::memory_order_seq_cst);
    FCount.notify_all();
  }
  template <typename TReady>
  void WaitUntil(TReady ready) const noexcept {
    for (;;) {
      const uint32_t seen = FCount.load(std::memory_order_seq_cst);
      if (ready()) return;
      FCount.wait(seen, std::memory_order_seq_cst);
    }
  }

 private:
  // Apart from its neighbours, so that a signal does not slow a thread that reads them.
  alignas(64) std::atomic<uint32_t> FCount{0};
};

// What one slot holds between the stages. Items are numbered from 0 as read; item i lives in
// slot i % slots. Sequence numbers are item + 1 (0: none yet), modulo 2^32.
struct TSlot {
  std::atomic<uint32_t> read{0};    // the item read into the slot
  std::atomic<uint32_t> worked{0};  // the item worked on in the slot
  std::exception_ptr failure;       // of work on the item, set before worked
  TEvent event;                     // read or worked changed, or the run ended or stopped
};

// The stages share only atomics: each item passes from the reader to one worker to the writer
// through its slot's sequence numbers, and a stage sleeps only when what it needs is not
// there. Workers take items in order by one counter, so the writer waits on the worker that
// holds the oldest item; the slots let the others go on meanwhile.
class TPipeline {
 public:
  TPipeline(std::size_t slots, const TOrderedStages& stages)
      : FSlotCount(static_cast<uint32_t>(slots)), FStages(stages), FSlots(slots) {}

  void Work() {
    for (;;) {
      const uint32_t item = FTaken.fetch_add(1, std::memory_order_relaxed);
      TSlot& slot = Slot(item);
      slot.event.WaitUntil([&] { return Stopped() || IsRead(slot, item) || PastEnd(item); });
      if (Stopped() || !IsRead(slot, item)) return;  // stopped, or the input is over
      try {
        FStages.work(item % FSlotCount);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.worked.store(item + 1, std::memory_order_release);
      slot.event.Signal();
    }
  }

  void Write() {
    for (uint32_t item = 0;; ++item) {
      TSlot& slot = Slot(item);
      slot.event.WaitUntil([&] { return Stopped() || IsWorked(slot, item) || PastEnd(item); });
      if (Stopped() || !IsWorked(slot, item)) return;
      try {
        if (slot.failure) std::rethrow_exception(std::exchange(slot.failure, nullptr));
        FStages.write(item % FSlotCount);
      } catch (...) {
        FWriteFailure = std::current_exception();
        Stop();
        return;
      }
      FWritten.store(item + 1, std::memory_order_release);
      FFreed.Signal();
    }
  }

  // On the calling thread, until the input is over or the writer has failed.
  void Read() {
    bool wait = false;  // for every item read to be written before the next read
    for (uint32_t item = 0;; ++item) {
      FFreed.WaitUntil([&] {
        const uint32_t written = FWritten.load(std::memory_order_acquire);
        return Stopped() || (item - written < FSlotCount && (!wait || written == item));
      });
      if (Stopped()) return;
      TReadResult result = TReadResult::kEnd;
      try {
        result = FStages.read(item % FSlotCount);
      } catch (...) {
        FReadFailure = std::current_exception();
      }
      if (result == TReadResult::kEnd) {
        FEnd.store(item, std::memory_order_release);
        FInputDone.store(true, std::memory_order_release);
        SignalAll();
        return;
      }
      TSlot& slot = Slot(item);
      slot.read.store(item + 1, std::memory_order_release);
      slot.event.Signal();
      wait = result == TReadResult::kItemThenWait;
    }
  }

  void Stop() noexcept {
    FStop.store(true, std::memory_order_release);
    SignalAll();
  }

  // After every thread has ended: the failure that ends the run, if any.
  void RethrowFailure() const {
    if (FWriteFailure) std::rethrow_exception(FWriteFailure);
    if (FReadFailure) std::rethrow_exception(FReadFailure);
  }

 private:
  TSlot& Slot(uint32_t item) noexcept { return FSlots[item % FSlotCount]; }
  bool Stopped() const noexcept { return FStop.load(std::memory_order_acquire); }
  static bool IsRead(const TSlot& slot, uint32_t item) noexcept {
    return slot.read.load(std::memory_order_acquire) == item + 1;
  }
  static bool IsWorked(const TSlot& slot, uint32_t item) noexcept {
    return slot.worked.load(std::memory_order_acquire) == item + 1;
  }
  // Whether the input ended before item.
  bool PastEnd(uint32_t item) const noexcept {
    if (!FInputDone.load(std::memory_order_acquire)) return false;
    // Item numbers wrap: an item at most 2^31 ahead of the end is past it.
    return item - FEnd.load(std::memory_order_relaxed) < (1u << 31);
  }
  void SignalAll() noexcept {
    for (TSlot& slot : FSlots) slot.event.Signal();
    FFreed.Signal();
  }

  const uint32_t FSlotCount;
  const TOrderedStages& FStages;
  std::vector<TSlot> FSlots;
  alignas(64) std::atomic<uint32_t> FTaken{0};  // items taken by workers
  alignas(64) std::atomic<uint32_t> FWritten{0};
  TEvent FFreed;                  // an item was written, or the run stopped
  std::atomic<uint32_t> FEnd{0};  // the count of items, once the input is over
  std::atomic<bool> FInputDone{false};
  std::atomic<bool> FStop{false};
  std::exception_ptr FWriteFailure;  // set by the writer before it stops the run
  std::exception_ptr FReadFailure;   // set by the reader before the end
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
  if (workers < 1 || slots < 1) return false;
  const auto pipeline = std::make_unique<TPipeline>(slots, stages);
  TThreads threads;
  threads.Reserve(static_cast<std::size_t>(workers) + 1);
  threads.Start([&pipeline] { pipeline->Write(); });
  for (int i = 0; i < workers && threads.Count() > 0; ++i) {
    if (!threads.Start([&pipeline] { pipeline->Work(); })) break;
  }
  if (threads.Count() < 2) {  // no writer, or no worker: nothing read yet
    pipeline->Stop();
    threads.Join();
    return false;
  }
  try {
    pipeline->Read();
  } catch (...) {
    pipeline->Stop();
    throw;
  }
  threads.Join();
  pipeline->RethrowFailure();
  return true;
}

}  // namespace geodex::tools
