// The _geodex extension: geodex::Database and geodex::LiveDatabase for Python.
//
// Single lookups hold the interpreter lock (they take well under a microsecond); batches and
// file reads release it. A batch first takes every address out of its Python objects while
// it holds the lock: the bytes of ASCII str and of bytes items are read through the C API
// where the objects hold them and packed, a tag and the bytes an item, into one buffer a
// slice of the batch (by several threads for a large batch, while this one holds the lock, so
// that no Python code can change an item meanwhile); every other item is taken on a slower
// path. Then, without the lock, it parses and finds them all (BatchLookup.h) and writes the
// answers into the list or array it returns, made beforehand; the lock held again, the code
// objects get the references the list holds, one addition each.
// Codes are returned as two-character str objects, one shared object per code; the two bytes
// map one to one onto characters (Latin-1), so no stored code is ever refused.
//
// The reader's errors become Python exceptions with the reader's messages: EAddressError a
// ValueError, ENoRangeError geodex.NoRangeError (a LookupError), EFOpenError
// geodex.OpenError (an OSError), EOutOfMemory MemoryError, any other geodex.Error.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "BatchLookup.h"
#include "enrich/LogEnricher.h"
#include "enrich/RangeWalk.h"
#include "geodex/AddressBlocks.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Database.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/Ipv6Address.h"
#include "geodex/LiveDatabase.h"

namespace py = pybind11;

namespace geodex::python {

namespace {

// Created at import, alive as long as the process (the module is never unloaded).
PyObject* gError = nullptr;
PyObject* gOpenError = nullptr;
PyObject* gNoRangeError = nullptr;

// One str per code value, made on first use and kept; read without the lock by batches filling
// their answers.
constexpr std::size_t kCodeValues = 65536;
std::array<std::atomic<PyObject*>, kCodeValues> gCodeStrings{};

std::size_t CodeSlot(CountryCode code) noexcept {
  return static_cast<std::size_t>(static_cast<unsigned char>(code.bytes[0])) << 8 |
         static_cast<unsigned char>(code.bytes[1]);
}

PyObject* CodeString(CountryCode code) {
  std::atomic<PyObject*>& string = gCodeStrings[CodeSlot(code)];
  if (string.load(std::memory_order_relaxed) == nullptr) {
    PyObject* made = PyUnicode_DecodeLatin1(code.bytes, 2, nullptr);
    if (made == nullptr) throw py::error_already_set();
    string.store(made, std::memory_order_relaxed);
  }
  return string.load(std::memory_order_relaxed);
}

py::str CodeObject(CountryCode code) { return py::reinterpret_borrow<py::str>(CodeString(code)); }

py::handle Kept(py::object object) { return object.release(); }

// The classes of the ipaddress module, looked up once and kept for the life of the process (a
// static py::object would be released after the interpreter has gone).
struct TIpClasses {
  py::handle ipv4;
  py::handle ipv6;
  py::handle network;
};

const TIpClasses& IpClasses() {
  static const TIpClasses classes = [] {
    const py::module_ ipaddress = py::module_::import("ipaddress");
    return TIpClasses{Kept(ipaddress.attr("IPv4Address")), Kept(ipaddress.attr("IPv6Address")),
                      Kept(ipaddress.attr("ip_network"))};
  }();
  return classes;
}

// Raises type(message) with a note saying which element of a batch failed.
[[noreturn]] void RaiseAt(PyObject* type, const std::string& message, std::size_t index) {
  py::object error = py::reinterpret_borrow<py::object>(type)(message);
  error.attr("add_note")("at position " + std::to_string(index) + " of the batch");
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

// An address given as a number, as the ipaddress module reads ints: below 2^32 an IPv4
// address, from there to 2^128 - 1 an IPv6 one; or an ipaddress object, whose class says.
struct TNumberAddress {
  bool ipv6 = false;
  uint32_t ipv4Number = 0;
  Uint128 ipv6Number = 0;
};

Uint128 Uint128Of(const py::handle& number) {
  const std::string bytes = number.attr("to_bytes")(kIpv6AddressSize, "big").cast<py::bytes>();
  return ReadIpv6(bytes.data());
}

// Any object with __index__ (int, numpy integers) as an address; anything outside 0 to
// 2^128 - 1 is a ValueError.
TNumberAddress IndexNumber(PyObject* item) {
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(item));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow == 0 && value >= 0 && value <= std::numeric_limits<uint32_t>::max()) {
    return {false, static_cast<uint32_t>(value), 0};
  }
  if (overflow > 0 || (overflow == 0 && value >= 0)) {  // 2^32 or more
    try {
      return {true, 0, Uint128Of(number)};
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OverflowError)) throw;
    }
  }
  throw py::value_error("Address out of range: " + py::str(number).cast<std::string>());
}

// An ipaddress.IPv4Address or IPv6Address (or a subclass) as its number; false for any
// other object. An IPv6Address stays IPv6 whatever its value (::1 is no IPv4 address).
bool IpAddressNumber(PyObject* item, TNumberAddress& address) {
  const TIpClasses& classes = IpClasses();
  const int ipv4 = PyObject_IsInstance(item, classes.ipv4.ptr());
  if (ipv4 < 0) throw py::error_already_set();
  const int ipv6 = ipv4 != 0 ? 0 : PyObject_IsInstance(item, classes.ipv6.ptr());
  if (ipv6 < 0) throw py::error_already_set();
  if (ipv4 == 0 && ipv6 == 0) return false;
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Long(item));
  if (!number) throw py::error_already_set();
  address.ipv6 = ipv6 != 0;
  if (address.ipv6) {
    address.ipv6Number = Uint128Of(number);
  } else {
    address.ipv4Number = number.cast<uint32_t>();
  }
  return true;
}

std::string_view BytesView(PyObject* bytes) {
  return {PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

std::string_view Utf8(PyObject* text) {
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
  if (bytes == nullptr) throw py::error_already_set();
  return {bytes, static_cast<std::size_t>(size)};
}

constexpr const char* kAddressTypes =
    "an address is a str, an int, 4 or 16 bytes or an ipaddress.IPv4Address or IPv6Address";

[[noreturn]] void NoAddress(PyObject* item) {
  throw py::type_error(std::string(kAddressTypes) + ", not " + Py_TYPE(item)->tp_name);
}

CountryCode LookupOne(const Database& db, const py::handle& address) {
  PyObject* item = address.ptr();
  if (PyUnicode_Check(item)) return db.Lookup(Utf8(item));
  if (PyBytes_Check(item)) return db.LookupBin(BytesView(item));
  TNumberAddress number;
  if (PyIndex_Check(item)) {
    number = IndexNumber(item);
  } else if (!IpAddressNumber(item, number)) {
    NoAddress(item);
  }
  return number.ipv6 ? db.Lookup6(number.ipv6Number) : db.Lookup(number.ipv4Number);
}

// Of an address the reader has accepted, in the form the range is given in.
TNumberAddress AcceptedNumber(const py::handle& address) {
  PyObject* item = address.ptr();
  if (PyUnicode_Check(item)) {
    // The grammar the reader took it by.
    const TParsedAddress parsed = ParseAddressText(Utf8(item));
    return {parsed.family == TAddressFamily::kIpv6, parsed.ipv4, parsed.ipv6};
  }
  if (PyBytes_Check(item)) {
    const std::string_view key = BytesView(item);
    if (key.size() == kIpv6AddressSize) return {true, 0, ReadIpv6(key.data())};
    uint32_t number = 0;
    for (const char c : key) number = number << 8 | static_cast<unsigned char>(c);
    return {false, number, 0};
  }
  TNumberAddress number;
  if (IpAddressNumber(item, number)) return number;
  return IndexNumber(item);
}

// ints as Python objects, 128 bits included.
PyObject* NumberObject(uint32_t value) { return PyLong_FromUnsignedLong(value); }

PyObject* NumberObject(Uint128 value) {
  if (value <= std::numeric_limits<unsigned long long>::max()) {
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
  }
  unsigned char bytes[kIpv6AddressSize];
  WriteIpv6(reinterpret_cast<char*>(bytes), value);
#if PY_VERSION_HEX >= 0x030D0000
  return PyLong_FromUnsignedNativeBytes(bytes, kIpv6AddressSize, Py_ASNATIVEBYTES_BIG_ENDIAN);
#else
  return _PyLong_FromByteArray(bytes, kIpv6AddressSize, /*little_endian=*/0, /*is_signed=*/0);
#endif
}

py::object Owned(PyObject* object) {
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

template <class TAddress>
py::list Networks(TAddress first, TAddress last) {
  py::list networks;
  for (const std::string& block : CidrBlocks(first, last)) {
    networks.append(IpClasses().network(block));
  }
  return networks;
}

py::object RangeOf(const Database& db, const py::handle& address) {
  const CountryCode code = LookupOne(db, address);  // the reader checks the address
  const TNumberAddress number = AcceptedNumber(address);
  static const py::handle range = Kept(py::module_::import("geodex").attr("Range"));
  const TIpClasses& classes = IpClasses();
  if (!number.ipv6) {
    Match match;
    db.Find(number.ipv4Number, match);
    return range(CodeObject(code), classes.ipv4(match.first), classes.ipv4(match.last),
                 Networks(match.first, match.last));
  }
  Match6 match;
  db.Find(number.ipv6Number, match);
  return range(CodeObject(code), classes.ipv6(Owned(NumberObject(match.first))),
               classes.ipv6(Owned(NumberObject(match.last))), Networks(match.first, match.last));
}

// The code, or None where the database gives no country: the gap code, or no range at all.
py::object GetOne(const Database& db, const py::handle& address) {
  try {
    const CountryCode code = LookupOne(db, address);
    if (code == CountryCode{}) return py::none();
    return CodeObject(code);
  } catch (const ENoRangeError&) {
    return py::none();
  }
}

bool StopAtFailure(const std::string& errors) {
  if (errors == "raise") return true;
  if (errors == "coerce") return false;
  throw py::value_error("errors must be 'raise' or 'coerce', not '" + errors + "'");
}

PyObject* FailureType(const TBatchFailure& failure) {
  return failure.kind == TBatchFailure::EKind::kNoRange ? gNoRangeError : PyExc_ValueError;
}

// The codes as the UCS-4 characters of a U2 array, "" where no answer.
void FillCodeArray(std::span<const CountryCode> codes, std::span<const bool> answered,
                   uint32_t* chars) noexcept {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    chars[2 * i] = answered[i] ? static_cast<unsigned char>(codes[i].bytes[0]) : 0u;
    chars[2 * i + 1] = answered[i] ? static_cast<unsigned char>(codes[i].bytes[1]) : 0u;
  }
}

py::array CodeArray(std::span<const CountryCode> codes, std::span<const bool> answered,
                    const std::vector<py::ssize_t>& shape) {
  py::array result(py::dtype("U2"), shape);
  FillCodeArray(codes, answered, static_cast<uint32_t*>(result.mutable_data()));
  return result;
}

template <class TNumber>
py::array LookupArray(const Database& db, const py::array& numbers, bool stopAtFailure,
                      unsigned threads) {
  const auto flat = py::array_t<TNumber, py::array::c_style>::ensure(numbers);
  if (!flat) throw py::error_already_set();
  const auto size = static_cast<std::size_t>(flat.size());
  std::vector<CountryCode> codes(size);
  std::unique_ptr<bool[]> answered(new bool[size]());
  TBatchFailure failure;
  {
    py::gil_scoped_release unlocked;
    failure = LookupNumbers<TNumber>(db, std::span<const TNumber>(flat.data(), size), codes,
                                     std::span<bool>(answered.get(), size), stopAtFailure, threads);
  }
  if (failure && stopAtFailure) RaiseAt(FailureType(failure), failure.message, failure.index);
  return CodeArray(codes, std::span<const bool>(answered.get(), size),
                   std::vector<py::ssize_t>(numbers.shape(), numbers.shape() + numbers.ndim()));
}

// What a batch works on; kept per calling thread and reused, so that a batch allocates only
// when it is larger than every earlier one of its thread.
struct TBatchScratch {
  std::vector<TPackedKeys> packed;               // one a slice
  std::vector<std::vector<std::size_t>> others;  // one a slice: the items packed as kOther
  std::vector<TKey> keys;                        // of the kOther items, in batch order
  std::vector<std::size_t> keyIndex;             // the batch position of each of keys
  std::string slow;                              // bytes of the keys
  std::vector<Uint128> numbers6;
  std::vector<CountryCode> codes;
  std::unique_ptr<bool[]> answered;
  std::size_t answeredSize = 0;
  std::vector<TBatchFailure> failures;  // one a slice
  // kCodeValues counts a slice, zero between batches.
  std::vector<std::unique_ptr<std::size_t[]>> codeCounts;
  std::vector<std::size_t*> codeCountsOfParts;

  // Large buffers are given back after the batch, not kept for the thread's life.
  void Trim() {
    constexpr std::size_t kKeptKeys = std::size_t{1} << 20;
    if (codes.capacity() > kKeptKeys || keys.capacity() > kKeptKeys) {
      std::vector<std::unique_ptr<std::size_t[]>> counts = std::move(codeCounts);
      *this = TBatchScratch{};
      codeCounts = std::move(counts);
    }
  }
};

// Longer text is no address; it takes the slow path, which still gives the reader's message.
constexpr std::size_t kCopiedTextMax = kLongestAddressText;

// The text of a pure-ASCII str (the only str an address can be), read where the object holds
// it; false for any other str.
bool AsciiText(PyObject* item, std::string_view& text) noexcept {
  if (PyUnicode_IS_COMPACT_ASCII(item)) {
    text = {reinterpret_cast<const char*>(reinterpret_cast<PyASCIIObject*>(item) + 1),
            static_cast<std::size_t>(reinterpret_cast<PyASCIIObject*>(item)->length)};
    return true;
  }
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_READY(item)) return false;
#endif
  if (!PyUnicode_IS_ASCII(item)) return false;
  text = {static_cast<const char*>(PyUnicode_DATA(item)),
          static_cast<std::size_t>(PyUnicode_GET_LENGTH(item))};
  return true;
}

// Copies text, at most kCopiedTextMax bytes, to to: short texts in two overlapping loads
// rather than through a call. Writes no byte beyond to + text.size().
inline void CopyKey(char* to, std::string_view text) noexcept {
  const std::size_t size = text.size();
  const char* from = text.data();
  if (size >= 8 && size <= 16) {
    uint64_t head = 0;
    uint64_t tail = 0;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else {
    std::memcpy(to, from, size);
  }
}

// Packs the str and bytes items of items into keys (the items' bytes copied, so that the
// lookups need no object once the lock is let go); every other item is tagged kOther and its
// index, counted from offset, added to others. Reads the objects without calling into Python,
// so it may run in threads other than the one holding the interpreter lock while that one
// waits for them.
void PackItems(PyObject* const* items, std::size_t count, std::size_t offset, TPackedKeys& keys,
               std::vector<std::size_t>& others) {
  // IPv4 text is at most 15 bytes; a batch of IPv6 grows the buffer once or twice.
  keys.Reset(count, 16);
  others.clear();
  // Written through locals: stores through char pointers could change any member of keys.
  uint8_t* const tags = keys.tags.get();
  char* start = keys.bytes.get();
  char* out = start;
  char* room = start + keys.byteCapacity - kCopiedTextMax;  // a key fits below room
  // The objects lie far apart in memory: their reads are started a few items ahead, both cache
  // lines of a short str (pymalloc does not align objects to lines).
  constexpr std::size_t kAhead = 12;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      const auto* ahead = reinterpret_cast<const char*>(items[i + kAhead]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + sizeof(PyASCIIObject) + 15);
    }
    PyObject* item = items[i];
    std::string_view text;
    uint8_t tag = TPackedKeys::kOther;
    if (PyUnicode_Check(item)) {
      if (AsciiText(item, text) && text.size() <= kCopiedTextMax) {
        tag = static_cast<uint8_t>(text.size());
      }
    } else if (PyBytes_Check(item)) {
      text = BytesView(item);
      if (text.size() == format::kAddressSize || text.size() == kIpv6AddressSize) {
        tag = static_cast<uint8_t>(TPackedKeys::kBinary | text.size());
      }
    }
    tags[i] = tag;
    if (tag == TPackedKeys::kOther) {
      others.push_back(offset + i);
      continue;
    }
    if (out > room) {
      keys.byteCount = static_cast<std::size_t>(out - start);
      keys.Grow(kCopiedTextMax + (count - i) * 16);
      out = keys.bytes.get() + keys.byteCount;
      start = keys.bytes.get();
      room = start + keys.byteCapacity - kCopiedTextMax;
    }
    CopyKey(out, text);
    out += text.size();
  }
  keys.byteCount = static_cast<std::size_t>(out - start);
}

// The key of an item the packing pass left: bytes (copied into slow, at the offset given back
// in bytes until the caller fixes it), other text, numbers, ipaddress objects. Leaves the key
// kInvalid, with the exception it deserves in problem, for anything else.
void SlowKey(PyObject* item, TKey& key, TBatchScratch& scratch, py::object& problem) {
  try {
    std::string_view bytes;
    if (PyUnicode_Check(item)) {
      bytes = Utf8(item);
      key.kind = TKey::EKind::kText;
    } else if (PyBytes_Check(item)) {
      bytes = BytesView(item);
      key.kind = TKey::EKind::kBinary;
    } else {
      TNumberAddress number;
      if (PyIndex_Check(item)) {
        number = IndexNumber(item);
      } else if (!IpAddressNumber(item, number)) {
        NoAddress(item);
      }
      key.kind = number.ipv6 ? TKey::EKind::kNumber6 : TKey::EKind::kNumber;
      key.number = number.ipv4Number;
      key.size = scratch.numbers6.size();
      if (number.ipv6) scratch.numbers6.push_back(number.ipv6Number);
      return;
    }
    key.bytes = reinterpret_cast<const char*>(scratch.slow.size());
    key.size = bytes.size();
    scratch.slow.append(bytes);
  } catch (py::error_already_set& e) {
    problem = e.value();
    key = TKey{};
  } catch (const py::builtin_exception& e) {
    e.set_error();
    problem = py::error_already_set().value();
    key = TKey{};
  }
}

// Keys for the items the packing pass left, in batch order. Returns the exception of the
// first item that is no address at all (None when there is none); with stopAtFailure no item
// after it is looked at.
py::object TakeOtherKeys(PyObject* const* items, std::size_t parts, bool stopAtFailure,
                         TBatchScratch& scratch) {
  scratch.keys.clear();
  scratch.keyIndex.clear();
  scratch.numbers6.clear();
  scratch.slow.clear();
  // Taking a key may run Python code (an item's __index__), which may change the list the
  // items lie in: the items are held first.
  std::vector<py::object> held;
  for (std::size_t part = 0; part < parts; ++part) {
    for (const std::size_t i : scratch.others[part]) {
      held.push_back(py::reinterpret_borrow<py::object>(items[i]));
    }
  }
  py::object problem;
  std::vector<std::size_t> slowBytes;
  std::size_t next = 0;
  for (std::size_t part = 0; part < parts && !(problem && stopAtFailure); ++part) {
    for (const std::size_t i : scratch.others[part]) {
      TKey key;
      py::object itemProblem;
      SlowKey(held[next++].ptr(), key, scratch, itemProblem);
      if (key.kind == TKey::EKind::kText || key.kind == TKey::EKind::kBinary) {
        slowBytes.push_back(scratch.keys.size());
      }
      scratch.keys.push_back(key);
      scratch.keyIndex.push_back(i);
      if (itemProblem && !problem) {
        problem = itemProblem;
        if (stopAtFailure) break;
      }
    }
  }
  for (const std::size_t k : slowBytes) {
    TKey& key = scratch.keys[k];
    key.bytes = scratch.slow.data() + reinterpret_cast<std::size_t>(key.bytes);
  }
  return problem;
}

// NumPy arrays are recognised only once NumPy is imported: the module works without it.
bool IsNumpyArray(const py::handle& object) {
  static bool imported = false;
  if (!imported) {
    PyObject* numpy = PyImport_GetModule(py::str("numpy").ptr());
    if (numpy == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    Py_DECREF(numpy);
    imported = true;
  }
  return py::isinstance<py::array>(object);
}

// A list of the answers of a batch, filled in without the lock: made and taken out of the
// garbage collector's sight while the lock is held, so that no other thread can see it, then
// its items written with no reference counted, a slice a thread, then, the lock held again,
// each code object and None given the references the list holds at once.
class TAnswerList {
 public:
  // What one slice wrote: how many items are each code object (counts: a count for each code
  // value, all zero before, left zero), the codes counted, the Nones, and whether a code
  // object was not made yet (its items left null).
  struct TPart {
    std::size_t* counts = nullptr;
    std::vector<std::size_t> slots;
    std::size_t nones = 0;
    bool missing = false;
  };

  // counts: one array of kCodeValues counts for each of parts slices.
  TAnswerList(std::size_t size, std::span<std::size_t* const> counts)
      : FList(Owned(PyList_New(static_cast<Py_ssize_t>(size)))),
        FSize(size),
        FParts(counts.size()) {
    PyObject_GC_UnTrack(FList.ptr());
    for (std::size_t part = 0; part < FParts.size(); ++part) {
      FParts[part].counts = counts[part];
      FParts[part].slots.reserve(512);
    }
  }
  // A list never finished goes with no item: it holds no reference yet.
  ~TAnswerList() {
    if (FWritten) Abandon();
  }
  TAnswerList(const TAnswerList&) = delete;
  TAnswerList& operator=(const TAnswerList&) = delete;

  // Without the lock; from any thread, each part once, its items begin to begin +
  // codes.size() - 1. The code objects not made yet are left null, for Finish.
  void Fill(std::size_t part, std::size_t begin, std::span<const CountryCode> codes,
            std::span<const bool> answered) {
    FWritten = true;
    TPart& written = FParts[part];
    PyObject** items = Items() + begin;
    std::size_t* const counts = written.counts;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (!answered[i]) {
        items[i] = Py_None;
        ++written.nones;
        continue;
      }
      const std::size_t slot = CodeSlot(codes[i]);
      if (counts[slot] == 0) written.slots.push_back(slot);
      ++counts[slot];
      items[i] = gCodeStrings[slot].load(std::memory_order_relaxed);
      written.missing |= items[i] == nullptr;
    }
  }

  // With the lock: the list, with every item some part wrote.
  py::object Finish(std::span<const CountryCode> codes) {
    if (FWritten) {
      for (const TPart& part : FParts) {  // the only step that can fail comes first
        for (const std::size_t slot : part.slots) {
          CodeString(CountryCode{{static_cast<char>(slot >> 8), static_cast<char>(slot & 0xffu)}});
        }
      }
      bool missing = false;
      for (TPart& part : FParts) {
        for (const std::size_t slot : part.slots) {
          PyObject* code = gCodeStrings[slot].load(std::memory_order_relaxed);
          Py_SET_REFCNT(code, Py_REFCNT(code) + static_cast<Py_ssize_t>(part.counts[slot]));
          part.counts[slot] = 0;
        }
        Py_SET_REFCNT(Py_None, Py_REFCNT(Py_None) + static_cast<Py_ssize_t>(part.nones));
        missing |= part.missing;
      }
      FWritten = false;
      if (missing) {
        PyObject** items = Items();
        for (std::size_t i = 0; i < codes.size(); ++i) {
          if (items[i] == nullptr) items[i] = CodeString(codes[i]);
        }
      }
    }
    PyObject_GC_Track(FList.ptr());
    return std::move(FList);
  }

 private:
  PyObject** Items() const noexcept {
    return reinterpret_cast<PyListObject*>(FList.ptr())->ob_item;
  }

  void Abandon() noexcept {
    std::fill(Items(), Items() + FSize, nullptr);
    for (const TPart& part : FParts) {
      for (const std::size_t slot : part.slots) part.counts[slot] = 0;
    }
    FWritten = false;
  }

  py::object FList;
  std::size_t FSize;
  std::vector<TPart> FParts;
  std::atomic<bool> FWritten = false;
};

// The addresses of items (borrowed references, valid while the lock is held): a list of the
// codes, or with shape an array of that shape.
py::object LookupItems(std::shared_ptr<const Database> db, PyObject* const* items, std::size_t size,
                       bool stopAtFailure, unsigned threads,
                       const std::vector<py::ssize_t>* shape) {
  // A batch may start another in this thread (an item's __index__ may call lookup_many): that
  // one gets scratch of its own.
  thread_local TBatchScratch kept;
  thread_local bool keptInUse = false;
  TBatchScratch fresh;
  TBatchScratch& scratch = keptInUse ? fresh : kept;
  struct TRelease {
    TBatchScratch& scratch;
    bool& inUse;
    bool wasInUse;
    ~TRelease() {
      scratch.Trim();
      inUse = wasInUse;
    }
  } release{scratch, keptInUse, keptInUse};
  keptInUse = true;

  // Packed while this thread holds the lock, by worker threads for a large batch: no Python
  // code runs meanwhile, so none can change the items.
  const std::size_t parts = SliceCount(size, threads, kKeysPerThreadMin);
  if (scratch.packed.size() < parts) scratch.packed.resize(parts);
  if (scratch.others.size() < parts) scratch.others.resize(parts);
  RunSlices(size, parts, [&](std::size_t part, std::size_t begin, std::size_t count) {
    PackItems(items + begin, count, begin, scratch.packed[part], scratch.others[part]);
  });
  py::object problem = TakeOtherKeys(items, parts, stopAtFailure, scratch);
  scratch.codes.resize(size + scratch.keys.size());
  if (scratch.answeredSize < size + scratch.keys.size()) {
    scratch.answered.reset(new bool[size + scratch.keys.size()]);
    scratch.answeredSize = size + scratch.keys.size();
  }
  const std::span<CountryCode> codes(scratch.codes.data(), size);
  const std::span<bool> answered(scratch.answered.get(), size);
  const std::span<CountryCode> keyCodes(scratch.codes.data() + size, scratch.keys.size());
  const std::span<bool> keyAnswered(scratch.answered.get() + size, scratch.keys.size());
  // The answers are written into their object without the lock: a list only this thread
  // knows of, or an array.
  std::optional<TAnswerList> list;
  py::array array;
  uint32_t* chars = nullptr;
  if (shape != nullptr) {
    array = py::array(py::dtype("U2"), *shape);
    chars = static_cast<uint32_t*>(array.mutable_data());
  } else {
    while (scratch.codeCounts.size() < parts) {
      scratch.codeCounts.push_back(std::make_unique<std::size_t[]>(kCodeValues));
    }
    scratch.codeCountsOfParts.clear();
    for (std::size_t part = 0; part < parts; ++part) {
      scratch.codeCountsOfParts.push_back(scratch.codeCounts[part].get());
    }
    list.emplace(size, scratch.codeCountsOfParts);
  }
  scratch.failures.assign(parts, TBatchFailure{});
  TBatchFailure failure;
  {
    py::gil_scoped_release unlocked;
    // The other items first (few, as a rule), so that each slice can write its answers whole.
    TBatchFailure keyFailure;
    if (!scratch.keys.empty()) {
      keyFailure =
          LookupKeys(*db, scratch.keys, scratch.numbers6, keyCodes, keyAnswered, stopAtFailure, 1);
      if (keyFailure) keyFailure.index = scratch.keyIndex[keyFailure.index];
    }
    const bool keysStopped = keyFailure && stopAtFailure;
    RunSlices(size, parts, [&](std::size_t part, std::size_t begin, std::size_t count) {
      TBatchFailure& sliceFailure = scratch.failures[part];
      sliceFailure = LookupPacked(*db, scratch.packed[part], count, codes.subspan(begin, count),
                                  answered.subspan(begin, count), stopAtFailure, begin);
      if (keysStopped || (sliceFailure && stopAtFailure)) return;  // no answer is given
      const auto first = std::lower_bound(scratch.keyIndex.begin(), scratch.keyIndex.end(), begin);
      for (auto k = first; k != scratch.keyIndex.end() && *k < begin + count; ++k) {
        const auto key = static_cast<std::size_t>(k - scratch.keyIndex.begin());
        codes[*k] = keyCodes[key];
        answered[*k] = keyAnswered[key];
      }
      if (list) {
        list->Fill(part, begin, codes.subspan(begin, count), answered.subspan(begin, count));
      } else {
        FillCodeArray(codes.subspan(begin, count), answered.subspan(begin, count),
                      chars + 2 * begin);
      }
    });
    for (TBatchFailure& sliceFailure : scratch.failures) {
      if (sliceFailure) {
        failure = std::move(sliceFailure);
        break;
      }
    }
    if (keyFailure && (!failure || keyFailure.index < failure.index)) {
      failure = std::move(keyFailure);
    }
  }
  py::object result = list ? list->Finish(codes) : std::move(array);
  if (failure && stopAtFailure) {
    if (failure.kind == TBatchFailure::EKind::kInvalidKey) {
      problem.attr("add_note")("at position " + std::to_string(failure.index) + " of the batch");
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(problem.ptr())), problem.ptr());
      throw py::error_already_set();
    }
    RaiseAt(FailureType(failure), failure.message, failure.index);
  }
  return result;
}

// Any iterable of addresses; a list or tuple is read where it lies, anything else gathered
// into a list first.
py::object LookupIterable(std::shared_ptr<const Database> db, const py::handle& addresses,
                          bool stopAtFailure, unsigned threads,
                          const std::vector<py::ssize_t>* shape) {
  const auto sequence = Owned(PySequence_Fast(addresses.ptr(), "addresses must be iterable"));
  const auto size = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(sequence.ptr()));
  return LookupItems(std::move(db), PySequence_Fast_ITEMS(sequence.ptr()), size, stopAtFailure,
                     threads, shape);
}

// An array of NumPy bytes of width 4 or 16: each element is a binary key of that width, read
// from the array itself, since NumPy drops trailing zero bytes from the elements it hands out.
py::object LookupKeyArray(std::shared_ptr<const Database> db, const py::array& array,
                          bool stopAtFailure, unsigned threads,
                          const std::vector<py::ssize_t>& shape) {
  const auto flat = py::array::ensure(array, py::array::c_style);
  if (!flat) throw py::error_already_set();
  const auto width = static_cast<std::size_t>(flat.itemsize());
  const auto size = static_cast<std::size_t>(flat.size());
  // Packed while the lock is held (another thread may write to the array once it is let go):
  // the keys' bytes as they lie, one tag for all.
  const std::size_t parts = SliceCount(size, threads, kKeysPerThreadMin);
  std::vector<TPackedKeys> packed(parts);
  const auto* const keys = static_cast<const char*>(flat.data());
  RunSlices(size, parts, [&](std::size_t part, std::size_t begin, std::size_t count) {
    packed[part].Reset(count, width);
    if (count != 0) std::memcpy(packed[part].bytes.get(), keys + begin * width, count * width);
    packed[part].byteCount = count * width;
    std::fill_n(packed[part].tags.get(), count, static_cast<uint8_t>(TPackedKeys::kBinary | width));
  });
  std::vector<CountryCode> codes(size);
  std::unique_ptr<bool[]> answered(new bool[size]);
  const std::span<bool> answeredSpan(answered.get(), size);
  py::array result(py::dtype("U2"), shape);
  auto* const chars = static_cast<uint32_t*>(result.mutable_data());
  std::vector<TBatchFailure> failures(parts);
  TBatchFailure failure;
  {
    py::gil_scoped_release unlocked;
    RunSlices(size, parts, [&](std::size_t part, std::size_t begin, std::size_t count) {
      failures[part] =
          LookupPacked(*db, packed[part], count, std::span(codes).subspan(begin, count),
                       answeredSpan.subspan(begin, count), stopAtFailure, begin);
    });
    for (TBatchFailure& sliceFailure : failures) {
      if (sliceFailure) {
        failure = std::move(sliceFailure);
        break;
      }
    }
    if (!(failure && stopAtFailure)) FillCodeArray(codes, answeredSpan, chars);
  }
  if (failure && stopAtFailure) RaiseAt(FailureType(failure), failure.message, failure.index);
  return result;
}

// threads: None for one per processor, up to 8; otherwise an int, as range() takes one.
unsigned ThreadCount(const py::object& threads) {
  if (threads.is_none()) return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const auto count = Owned(PyNumber_Index(threads.ptr()));
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || value < 1 || value > 1024) {
    throw py::value_error("threads must be from 1 to 1024, not " +
                          py::str(count).cast<std::string>());
  }
  return static_cast<unsigned>(value);
}

py::object LookupMany(std::shared_ptr<const Database> db, const py::handle& addresses,
                      const std::string& errors, const py::object& threadsWanted) {
  const bool stopAtFailure = StopAtFailure(errors);
  const unsigned threads = ThreadCount(threadsWanted);
  if (PyUnicode_Check(addresses.ptr()) || PyBytes_Check(addresses.ptr())) {
    throw py::type_error("lookup_many takes an iterable of addresses; lookup takes one");
  }
  if (!IsNumpyArray(addresses)) {
    return LookupIterable(std::move(db), addresses, stopAtFailure, threads, nullptr);
  }
  const auto array = py::reinterpret_borrow<py::array>(addresses);
  const py::dtype type = array.dtype();
  const std::vector<py::ssize_t> shape(array.shape(), array.shape() + array.ndim());
  const char kind = type.kind();
  if (kind == 'i' || kind == 'u') {
    const bool isSigned = kind == 'i';
    switch (type.itemsize()) {
      case 1:
        return isSigned ? LookupArray<int8_t>(*db, array, stopAtFailure, threads)
                        : LookupArray<uint8_t>(*db, array, stopAtFailure, threads);
      case 2:
        return isSigned ? LookupArray<int16_t>(*db, array, stopAtFailure, threads)
                        : LookupArray<uint16_t>(*db, array, stopAtFailure, threads);
      case 4:
        return isSigned ? LookupArray<int32_t>(*db, array, stopAtFailure, threads)
                        : LookupArray<uint32_t>(*db, array, stopAtFailure, threads);
      case 8:
        return isSigned ? LookupArray<int64_t>(*db, array, stopAtFailure, threads)
                        : LookupArray<uint64_t>(*db, array, stopAtFailure, threads);
    }
  }
  if (kind == 'S' &&
      (type.itemsize() == format::kAddressSize || type.itemsize() == kIpv6AddressSize)) {
    return LookupKeyArray(std::move(db), array, stopAtFailure, threads, shape);
  }
  if (kind == 'O' || kind == 'U' || kind == 'S') {
    return LookupIterable(std::move(db), array.attr("ravel")(), stopAtFailure, threads, &shape);
  }
  throw py::type_error("addresses in an array are integers, str or bytes, not " +
                       py::str(static_cast<py::handle>(type)).cast<std::string>());
}

// The ranges of a database in address order (enrich/RangeWalk.h), of one country or all.
class TRangeCursor {
 public:
  // version: 4 or 6 for one family, 0 for both.
  TRangeCursor(std::shared_ptr<const Database> db, std::optional<CountryCode> country, int version)
      : FDb(std::move(db)), FCountry(country), FWalk(*FDb, version != 6, version != 4) {}

  // The next range of the country asked for; false after the last.
  bool Next(tools::TWalkedRange& range) {
    while (FWalk.Next(range)) {
      if (!FCountry || range.code == *FCountry) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<const Database> FDb;  // before FWalk, which reads it
  std::optional<CountryCode> FCountry;
  tools::TRangeCursor FWalk;
};

// geodex.RangeIterator, a type of the C API rather than a pybind11 class: each step is one
// Find and one tuple, with no call machinery around it.
struct TRangeIterator {
  PyObject_HEAD TRangeCursor* cursor;
};

PyObject* RangeIteratorNext(PyObject* self) {
  TRangeCursor& cursor = *reinterpret_cast<TRangeIterator*>(self)->cursor;
  tools::TWalkedRange walked;
  if (!cursor.Next(walked)) return nullptr;  // StopIteration
  const Uint128 first = walked.first;
  const Uint128 last = walked.last;
  const CountryCode code = walked.code;
  const bool ipv6 = walked.ipv6;
  PyObject* range = PyTuple_New(3);
  if (range == nullptr) return nullptr;
  PyObject* firstObject = ipv6 ? NumberObject(first) : NumberObject(static_cast<uint32_t>(first));
  PyObject* lastObject = ipv6 ? NumberObject(last) : NumberObject(static_cast<uint32_t>(last));
  PyObject* codeObject = nullptr;
  try {
    codeObject = CodeString(code);
    Py_INCREF(codeObject);
  } catch (const py::error_already_set&) {
  }
  PyTuple_SET_ITEM(range, 0, firstObject);
  PyTuple_SET_ITEM(range, 1, lastObject);
  PyTuple_SET_ITEM(range, 2, codeObject);
  if (firstObject == nullptr || lastObject == nullptr || codeObject == nullptr) {
    Py_DECREF(range);
    return nullptr;
  }
  return range;
}

void RangeIteratorDealloc(PyObject* self) {
  delete reinterpret_cast<TRangeIterator*>(self)->cursor;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyTypeObject* gRangeIterator = nullptr;

PyTypeObject* MakeRangeIteratorType() {
  static PyType_Slot slots[] = {
      {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void*>(&RangeIteratorNext)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&RangeIteratorDealloc)},
      {Py_tp_doc, const_cast<char*>("The ranges of a geodex database, (first, last, code) each.")},
      {0, nullptr}};
  static PyType_Spec shape = {"geodex.RangeIterator", sizeof(TRangeIterator), 0, Py_TPFLAGS_DEFAULT,
                              slots};
  PyObject* type = PyType_FromSpec(&shape);
  if (type == nullptr) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

py::object Ranges(std::shared_ptr<const Database> db, std::optional<CountryCode> country,
                  int version) {
  auto cursor = std::make_unique<TRangeCursor>(std::move(db), country, version);
  PyObject* iterator = gRangeIterator->tp_alloc(gRangeIterator, 0);
  if (iterator == nullptr) throw py::error_already_set();
  reinterpret_cast<TRangeIterator*>(iterator)->cursor = cursor.release();
  return py::reinterpret_steal<py::object>(iterator);
}

std::optional<CountryCode> CountryOf(const py::object& country) {
  if (country.is_none()) return std::nullopt;
  if (!PyUnicode_Check(country.ptr())) {
    throw py::type_error("country is a str of two characters, not " +
                         std::string(Py_TYPE(country.ptr())->tp_name));
  }
  const std::string bytes = country.attr("encode")("latin-1", "replace").cast<py::bytes>();
  if (bytes.size() != 2 || py::len(country) != 2) {
    throw py::value_error("country is two characters, not " +
                          py::repr(country).cast<std::string>());
  }
  CountryCode code;
  code.bytes[0] = bytes[0];
  code.bytes[1] = bytes[1];
  return code;
}

py::dict Info(const Database& db) {
  py::dict info;
  info["path"] = db.FileName();
  info["format_version"] = db.FormatVersion();
  info["ranges"] = db.RangeCount();
  info["ranges6"] = db.RangeCount6();
  info["memory_bytes"] = db.MemoryBytes();
  const format::TMetadata& metadata = db.Metadata();
  info["build_time"] = metadata.buildTime;
  info["rows4"] = metadata.rows4;
  info["rows6"] = metadata.rows6;
  py::list sources;
  for (const format::TSourceFileInfo& source : metadata.sources) {
    sources.append(py::make_tuple(source.name, source.size));
  }
  info["sources"] = sources;
  return info;
}

// A path as the os module takes one (str, bytes or os.PathLike), in the file system's
// encoding; an embedded zero byte would end the name the system sees early.
std::string FilePath(const py::object& path) {
  const std::string name = py::module_::import("os").attr("fsencode")(path).cast<py::bytes>();
  if (name.find('\0') != std::string::npos) {
    throw py::value_error("embedded null byte in the database path " +
                          py::repr(path).cast<std::string>());
  }
  return name;
}

PyObject* NewError(const char* name, PyObject* bases, const char* doc) {
  PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases, nullptr);
  if (type == nullptr) throw py::error_already_set();
  return type;
}

void TranslateErrors(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAddressError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const ENoRangeError& e) {
    PyErr_SetString(gNoRangeError, e.what());
  } catch (const EFOpenError& e) {
    PyErr_SetString(gOpenError, e.what());
  } catch (const EOutOfMemory& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const Exception& e) {
    PyErr_SetString(gError, e.what());
  }
}

// The enricher of geodex enrich on bytes in memory: the lines with their codes appended, how
// many lines and how many got "--". The bytes are read, and the lines enriched, without the
// interpreter lock.
tools::TEnrichOptions EnrichOptionsOf(int field, const py::object& delimiter,
                                      const std::string& quoting) {
  tools::TEnrichOptions options;
  options.field = field;
  if (!delimiter.is_none()) {
    const std::string byte = delimiter.attr("encode")("latin-1").cast<py::bytes>();
    if (byte.size() != 1 || py::len(delimiter) != 1) {
      throw py::value_error("delimiter is one character (or None for runs of blanks), not " +
                            py::repr(delimiter).cast<std::string>());
    }
    options.delimiter = byte[0];
  }
  if (!tools::ParseFieldQuoting(quoting, options.quoting)) {
    throw py::value_error("quoting is 'auto', 'csv' or 'plain', not '" + quoting + "'");
  }
  if (const std::string problem = tools::EnrichOptionsProblem(options); !problem.empty()) {
    throw py::value_error(problem);
  }
  return options;
}

py::tuple EnrichLines(std::shared_ptr<const Database> db, const py::buffer& lines, int field,
                      const py::object& delimiter, const std::string& quoting) {
  const tools::TEnrichOptions options = EnrichOptionsOf(field, delimiter, quoting);
  const py::buffer_info view = lines.request();
  if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1) {
    throw py::type_error("lines are bytes, a bytearray or another contiguous buffer of bytes");
  }
  std::string out;
  tools::TEnrichCounts counts;
  {
    py::gil_scoped_release unlocked;
    const std::string_view text(static_cast<const char*>(view.ptr),
                                static_cast<std::size_t>(view.size));
    out.reserve(text.size() + text.size() / 8 + 64);
    counts = tools::EnrichLines(*db, options, text, out);
  }
  return py::make_tuple(py::bytes(out), counts.lines, counts.unusable);
}

// The same, streamed as geodex enrich streams a file: the lines are read a buffer at a time
// and the enriched ones handed to write (a Python callable, called with the lock held, with a
// memoryview valid only during the call) in pieces of about a buffer. Returns (lines, lines
// given "--").
py::tuple EnrichLinesTo(std::shared_ptr<const Database> db, const py::object& write,
                        const py::buffer& lines, int field, const py::object& delimiter,
                        const std::string& quoting) {
  const tools::TEnrichOptions options = EnrichOptionsOf(field, delimiter, quoting);
  const py::buffer_info view = lines.request();
  if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1) {
    throw py::type_error("lines are bytes, a bytearray or another contiguous buffer of bytes");
  }
  const auto* bytes = static_cast<const char*>(view.ptr);
  const auto size = static_cast<std::size_t>(view.size);
  tools::TEnrichCounts counts;
  {
    py::gil_scoped_release unlocked;
    tools::TLogEnricher enricher(*db, options, [&](std::string_view piece) {
      py::gil_scoped_acquire locked;
      write(py::memoryview::from_memory(piece.data(), static_cast<py::ssize_t>(piece.size())));
    });
    std::size_t position = 0;
    enricher.Run([&](std::span<char> buffer) {
      const std::size_t count = std::min(buffer.size(), size - position);
      std::copy_n(bytes + position, count, buffer.data());
      position += count;
      return count;
    });
    counts = {enricher.Lines(), enricher.Unusable()};
  }
  return py::make_tuple(counts.lines, counts.unusable);
}

// geodex.Database: one opened file, shared by every copy of the handle until close().
class TReader {
 public:
  explicit TReader(std::shared_ptr<const Database> db)
      : FDb(std::move(db)), FPath(FDb->FileName()) {}

  // The database, for as long as the caller holds it (close() may come meanwhile).
  std::shared_ptr<const Database> Use() const {
    if (!FDb) throw py::value_error("lookup in a closed geodex.Database (" + FPath + ")");
    return FDb;
  }
  void Close() noexcept { FDb.reset(); }
  bool Closed() const noexcept { return !FDb; }
  const std::string& Path() const noexcept { return FPath; }
  std::string Repr() const {
    if (Closed())
      return "<geodex.Database " + py::repr(py::str(FPath)).cast<std::string>() + ", closed>";
    return "<geodex.Database " + py::repr(py::str(FPath)).cast<std::string>() + ", " +
           std::to_string(FDb->RangeCount()) + " IPv4 and " + std::to_string(FDb->RangeCount6()) +
           " IPv6 ranges>";
  }

 private:
  std::shared_ptr<const Database> FDb;
  std::string FPath;
};

// geodex.LiveDatabase: a geodex::LiveDatabase until close().
class TLiveReader {
 public:
  explicit TLiveReader(const std::string& fileName)
      : FLive(std::make_shared<LiveDatabase>(fileName)), FPath(FLive->Current()->FileName()) {}

  std::shared_ptr<const Database> Use() const { return Live()->Current(); }
  std::shared_ptr<LiveDatabase> Live() const {
    if (!FLive) throw py::value_error("lookup in a closed geodex.LiveDatabase (" + FPath + ")");
    return FLive;
  }
  void Close() noexcept { FLive.reset(); }
  bool Closed() const noexcept { return !FLive; }
  const std::string& Path() const noexcept { return FPath; }
  void Reloaded() { FPath = Use()->FileName(); }
  std::string Repr() const {
    return "<geodex.LiveDatabase " + py::repr(py::str(FPath)).cast<std::string>() +
           (Closed() ? ", closed>" : ">");
  }

 private:
  std::shared_ptr<LiveDatabase> FLive;
  std::string FPath;  // the file last read
};

constexpr const char* kLookupDoc =
    R"(lookup(address: str | int | bytes | IPv4Address | IPv6Address) -> str

The two-character country code of the range that holds address.

address: IPv4 or IPv6 text, an int (below 2^32 IPv4, 1.2.3.4 being 0x01020304, above it
IPv6, as the ipaddress module reads ints), 4 or 16 bytes (first byte first), or an
ipaddress.IPv4Address or IPv6Address. IPv4-mapped IPv6 addresses answer as IPv4. Raises
ValueError for anything that is no address, TypeError for objects of other types and
NoRangeError where no range holds it (below the first range; IPv6 in a file without).)";

constexpr const char* kGetDoc =
    R"(get(address: str | int | bytes | IPv4Address | IPv6Address) -> str | None

The country code of address as lookup() gives it, but None where the database names no
country: at the gap code '--' and where no range holds the address. Raises ValueError and
TypeError as lookup() does.)";

constexpr const char* kLookupManyDoc =
    R"(lookup_many(addresses: Iterable[address] | numpy.ndarray, *, errors: str = 'raise', threads: int | None = None) -> list[str | None] | numpy.ndarray

Country codes of many addresses, looked up without the GIL.

addresses: any iterable of addresses as lookup() takes them, or a NumPy array of integers
(IPv4 numbers: no NumPy integer holds an IPv6 one), str, bytes (an array of width 4 or 16
holds keys of that width, trailing zero bytes included) or objects. A NumPy array gives a
NumPy array of the same shape (dtype 'U2'), anything else a list of str.
errors: 'raise' (the first address that cannot be answered raises, as lookup() would, with
a note giving its position) or 'coerce' (such addresses give None in a list, '' in an array).
threads: how many threads may share a large batch (None: one per processor, up to 8).)";

constexpr const char* kRangeDoc =
    R"(lookup_range(address: str | int | bytes | IPv4Address | IPv6Address) -> Range

Range(code, first, last, network): the code with the range that holds address, both ends
included, as ipaddress.IPv4Address or IPv6Address objects (an IPv4-mapped address gives its
IPv4 range, written as mapped addresses), and network, the fewest CIDR blocks that cover
the range exactly, as ipaddress networks. Raises as lookup() does.)";

constexpr const char* kRangesDoc =
    R"(ranges(country: str | None = None, *, version: int | None = None) -> Iterator[tuple[int, int, str]]

Every range of the database as (first, last, code), both ends included, in address order:
the IPv4 ranges first (ints below 2^32), then the IPv6 ones, without the IPv4-mapped block
(its addresses answer as IPv4). country: only the ranges of that code ('--' for the gaps);
version: 4 or 6 for one family alone. Lazy: the ranges are read a few thousand at a time.)";

constexpr const char* kInfoDoc =
    R"(info() -> dict[str, Any]

path (absolute), format_version (1: IPv4 alone, 2: with IPv6 and metadata), ranges and
ranges6 (each family's records, terminal included), memory_bytes, and the build's metadata:
build_time (seconds since 1970), rows4 and rows6 (source rows used), sources [(name,
bytes)]; zero and empty for a format 1 file.)";

constexpr const char* kEnrichLinesDoc =
    R"(enrich_lines(lines: bytes, *, field: int = 0, delimiter: str | None = None, quoting: str = 'auto') -> tuple[bytes, int, int]

The lines with the code of the address each holds appended, as geodex enrich writes them,
the number of lines and the number given '--' (no address, or none that a range holds).

lines: whole lines (bytes or another buffer), each ending in a line feed but perhaps the
last. field: the address is that field (counted from 1) of the line, split at delimiter
(None: runs of spaces and tabs); 0: the first address found in the line. quoting: 'csv'
(RFC 4180: a field in double quotes holds the delimiter), 'plain', or 'auto' (CSV when the
delimiter is a comma). Each line is kept as it came, then the delimiter, then the code,
before the line's carriage return. Runs without the GIL.)";

constexpr const char* kEnrichLinesToDoc =
    R"(enrich_lines_to(write: Callable[[memoryview], object], lines: bytes, *, field: int = 0, delimiter: str | None = None, quoting: str = 'auto') -> tuple[int, int]

enrich_lines() streamed as geodex enrich streams a file: the enriched lines go to write (a
file's write method, say) in pieces of about 1 MiB, each a memoryview valid only during the
call, so that no copy of the whole output is ever held. Returns (lines, lines given '--').
An exception write raises ends the call.)";

constexpr const char* kCloseDoc =
    R"(close() -> None

Lets the database go; every lookup after it raises ValueError. A lookup_many already running
finishes on the database it started with. Closing twice is no error; `with` closes at the
end of its block.)";

// The methods Database and LiveDatabase share, over TReader::Use() or TLiveReader::Use().
template <class THandle>
void BindReader(py::class_<THandle>& reader) {
  reader
      .def(
          "lookup",
          [](const THandle& self, const py::handle& address) {
            return CodeObject(LookupOne(*self.Use(), address));
          },
          py::arg("address"), kLookupDoc)
      .def(
          "get",
          [](const THandle& self, const py::handle& address) {
            return GetOne(*self.Use(), address);
          },
          py::arg("address"), kGetDoc)
      .def(
          "lookup_many",
          [](const THandle& self, const py::handle& addresses, const std::string& errors,
             const py::object& threads) {
            return LookupMany(self.Use(), addresses, errors, threads);
          },
          py::arg("addresses"), py::kw_only(), py::arg("errors") = "raise",
          py::arg("threads") = py::none(), kLookupManyDoc)
      .def(
          "lookup_range",
          [](const THandle& self, const py::handle& address) {
            return RangeOf(*self.Use(), address);
          },
          py::arg("address"), kRangeDoc)
      .def(
          "ranges",
          [](const THandle& self, const py::object& country, const py::object& version) {
            int family = 0;
            if (!version.is_none()) {
              family = py::isinstance<py::int_>(version) ? version.cast<py::int_>().cast<int>() : 0;
              if (family != 4 && family != 6) {
                throw py::value_error("version is 4, 6 or None, not " +
                                      py::repr(version).cast<std::string>());
              }
            }
            return Ranges(self.Use(), CountryOf(country), family);
          },
          py::arg("country") = py::none(), py::kw_only(), py::arg("version") = py::none(),
          kRangesDoc)
      .def(
          "enrich_lines",
          [](const THandle& self, const py::buffer& lines, int field, const py::object& delimiter,
             const std::string& quoting) {
            return EnrichLines(self.Use(), lines, field, delimiter, quoting);
          },
          py::arg("lines"), py::kw_only(), py::arg("field") = 0, py::arg("delimiter") = py::none(),
          py::arg("quoting") = "auto", kEnrichLinesDoc)
      .def(
          "enrich_lines_to",
          [](const THandle& self, const py::object& write, const py::buffer& lines, int field,
             const py::object& delimiter, const std::string& quoting) {
            return EnrichLinesTo(self.Use(), write, lines, field, delimiter, quoting);
          },
          py::arg("write"), py::arg("lines"), py::kw_only(), py::arg("field") = 0,
          py::arg("delimiter") = py::none(), py::arg("quoting") = "auto", kEnrichLinesToDoc)
      .def(
          "info", [](const THandle& self) { return Info(*self.Use()); }, kInfoDoc)
      .def("close", &THandle::Close, kCloseDoc)
      .def_property_readonly("closed", &THandle::Closed, "True after close().")
      .def("__enter__", [](const py::object& self) { return self; })
      .def("__exit__",
           [](THandle& self, const py::args&) {
             self.Close();
             return false;
           })
      .def("__repr__", &THandle::Repr)
      .def("__reduce__", [](const py::object& self) {
        // Pickled as its path, so that Dask and multiprocessing can ship it: the other
        // process opens the file again.
        return py::make_tuple(py::type::of(self),
                              py::make_tuple(self.cast<const THandle&>().Path()));
      });
}

}  // namespace

}  // namespace geodex::python

PYBIND11_MODULE(_geodex, m) {
  using namespace geodex::python;
  using geodex::Database;
  py::options options;
  options.disable_function_signatures();  // each docstring starts with the typed signature
  m.doc() = "IP address-to-country lookups (IPv4 and IPv6) on geodex database files.";
  m.attr("__version__") = GEODEX_VERSION;

  gError = NewError("geodex.Error", PyExc_Exception,
                    "A database file that cannot be opened or breaks the file format.");
  const py::tuple openBases = py::make_tuple(py::handle(gError), py::handle(PyExc_OSError));
  gOpenError = NewError("geodex.OpenError", openBases.ptr(),
                        "A database file that cannot be opened (missing, not readable).");
  const py::tuple noRangeBases = py::make_tuple(py::handle(gError), py::handle(PyExc_LookupError));
  gNoRangeError = NewError("geodex.NoRangeError", noRangeBases.ptr(),
                           "An address no range of the database holds.");
  m.attr("Error") = py::handle(gError);
  m.attr("OpenError") = py::handle(gOpenError);
  m.attr("NoRangeError") = py::handle(gNoRangeError);
  gRangeIterator = MakeRangeIteratorType();
  m.attr("RangeIterator") = py::handle(reinterpret_cast<PyObject*>(gRangeIterator));
  py::register_exception_translator(TranslateErrors);

  py::class_<TReader> database(m, "Database", R"(Database(path: str | bytes | os.PathLike[str])

A database file, mapped shared and checked.

Database(path) maps the file read-only, without taking it exclusively, and checks every rule
of the format first: a file that breaks one raises geodex.Error, one that cannot be opened
geodex.OpenError. Every process that maps one file shares its pages. Replace a file in use by
renaming a new one over it, as `geodex build` does: a file cut short in place under a mapping
ends the process at its next lookup there. It never changes afterwards, and every method may be
called from any number of threads at once. `with geodex.Database(path) as db:` closes it at
the end of the block; a Database pickles as its path.)");
  database.def(py::init([](const py::object& path) {
                 const std::string fileName = FilePath(path);
                 py::gil_scoped_release unlocked;
                 return TReader(Database::Map(fileName));
               }),
               py::arg("path"));
  BindReader(database);
  database.def_property_readonly("path", &TReader::Path, "The file's absolute path (str).");

  py::class_<TLiveReader> live(m, "LiveDatabase",
                               R"(LiveDatabase(path: str | bytes | os.PathLike[str])

A database that can be replaced while it is in use.

LiveDatabase(path) opens path as Database does. reload() reads and checks the file again
(or another one: reload(path)) and swaps it in at once; a file that cannot be opened or
breaks a rule raises and leaves the current database in place. Each call answers wholly
from the old or wholly from the new database, lookup_many included; current() gives the
Database in use, for several calls that must see the same one. Safe from any number of
threads at once; closes and pickles as Database does.)");
  live.def(py::init([](const py::object& path) {
             const std::string fileName = FilePath(path);
             py::gil_scoped_release unlocked;
             return std::make_unique<TLiveReader>(fileName);
           }),
           py::arg("path"));
  BindReader(live);
  live.def(
          "reload",
          [](TLiveReader& self, const py::object& path) {
            const bool again = path.is_none();
            const std::string fileName = again ? std::string() : FilePath(path);
            const std::shared_ptr<geodex::LiveDatabase> current = self.Live();
            {
              py::gil_scoped_release unlocked;
              if (again) {
                current->Reload();
              } else {
                current->Reload(fileName);
              }
            }
            self.Reloaded();
          },
          py::arg("path") = py::none(),
          R"(reload(path: str | bytes | os.PathLike[str] | None = None) -> None

Reads and checks the file again (or path, which later reloads then read) and swaps it in;
raises, keeping the database in use, when the file cannot be opened or breaks a rule.)")
      .def(
          "current", [](const TLiveReader& self) { return TReader(self.Use()); },
          R"(current() -> Database

The Database in use now, unchanged by later reloads.)")
      .def_property_readonly(
          "path",
          [](const TLiveReader& self) {
            return self.Closed() ? self.Path() : self.Use()->FileName();
          },
          "The absolute path of the file in use (str).");
}
