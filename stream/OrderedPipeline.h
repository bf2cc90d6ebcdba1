// RunOrdered: a stream of items read on the calling thread, worked on by several threads at
// once and written by a writer thread in the order read, so that reading, working and writing
// overlap. Items live in a ring of slots, each taken by one stage at a time: the reader fills
// a free slot, one worker works on it, the writer writes it out and frees it. The slots bound
// the memory: at most slots items are read and not yet written. The stages hand items on
// through atomics and sleep only when what they need is not there, so a run of items costs no
// system call beyond the stages' own while every stage keeps up; a worker that is held up
// (pre-empted, or on a slow item) holds up the writer alone, and the others go on into the
// free slots meanwhile.
//
// An exception in read lets the items read before it be worked on and written, then comes out
// of RunOrdered; one in work comes out of the writer in that item's place; one in write (a
// closed pipe, a full disk) stops every stage at once, and comes out of RunOrdered before any
// other.
#pragma once

#include <cstddef>
#include <functional>

namespace geodex::tools {

enum class TReadResult {
  kEnd,          // no item: the input is over
  kItem,         // the slot holds an item
  kItemThenWait  // the slot holds an item, and the next read waits until it has been written
};

struct TOrderedStages {
  std::function<TReadResult(std::size_t slot)> read;  // on the calling thread
  std::function<void(std::size_t slot)> work;         // on a worker, on an item read
  std::function<void(std::size_t slot)> write;        // on the writer, in the order read
};

// False, with nothing read, when no worker or no writer thread could be started.
bool RunOrdered(int workers, std::size_t slots, const TOrderedStages& stages);

}  // namespace geodex::tools
