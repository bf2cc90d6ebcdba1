// The _geodex extension: geodex::Database and geodex::LiveDatabase for Python.
//
// Single lookups hold the interpreter lock (they take well under a microsecond); batches and
// file reads release it. A batch first takes every address out of its Python objects, keeping
// a reference to each, then looks them all up without the lock (BatchLookup.h), then builds
// the result. Codes are returned as two-character str objects, one shared object per code;
// the two bytes map one to one onto characters (Latin-1), so no stored code is ever refused.
//
// The reader's errors become Python exceptions with the reader's messages: EAddressError a
// ValueError, ENoRangeError geodex.NoRangeError (a LookupError), EFOpenError
// geodex.OpenError (an OSError), EOutOfMemory MemoryError, any other geodex.Error.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BatchLookup.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Database.h"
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

// One str per code value, made on first use and kept.
PyObject* CodeString(CountryCode code) {
  static std::array<PyObject*, 65536> strings{};
  const auto slot = static_cast<std::size_t>(static_cast<unsigned char>(code.bytes[0])) << 8 |
                    static_cast<unsigned char>(code.bytes[1]);
  if (strings[slot] == nullptr) {
    strings[slot] = PyUnicode_DecodeLatin1(code.bytes, 2, nullptr);
    if (strings[slot] == nullptr) throw py::error_already_set();
  }
  return strings[slot];
}

py::str CodeObject(CountryCode code) { return py::reinterpret_borrow<py::str>(CodeString(code)); }

// Raises type(message) with a note saying which element of a batch failed.
[[noreturn]] void RaiseAt(PyObject* type, const std::string& message, std::size_t index) {
  py::object error = py::reinterpret_borrow<py::object>(type)(message);
  error.attr("add_note")("at position " + std::to_string(index) + " of the batch");
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

// An address given as a number, as the ipaddress module reads ints: below 2^32 an IPv4
// address, from there to 2^128 - 1 an IPv6 one.
struct TNumberAddress {
  bool ipv6 = false;
  uint32_t ipv4Number = 0;
  Uint128 ipv6Number = 0;
};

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
      const std::string bytes = number.attr("to_bytes")(kIpv6AddressSize, "big").cast<py::bytes>();
      return {true, 0, ReadIpv6(bytes.data())};
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OverflowError)) throw;
    }
  }
  throw py::value_error("Address out of range: " + py::str(number).cast<std::string>());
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

constexpr const char* kAddressTypes = "an address is a str, an int or 4 or 16 bytes";

// The key for one object, or kInvalid with the exception it deserves in problem.
TKey KeyOf(PyObject* item, py::object& problem) {
  TKey key;
  try {
    if (PyUnicode_Check(item)) {
      const std::string_view text = Utf8(item);
      key = {text.data(), text.size(), 0, TKey::EKind::kText};
    } else if (PyBytes_Check(item)) {
      const std::string_view binary = BytesView(item);
      key = {binary.data(), binary.size(), 0, TKey::EKind::kBinary};
    } else if (PyIndex_Check(item)) {
      const TNumberAddress number = IndexNumber(item);
      key.kind = number.ipv6 ? TKey::EKind::kNumber6 : TKey::EKind::kNumber;
      key.number = number.ipv4Number;
      key.number6 = number.ipv6Number;
    } else {
      throw py::type_error(std::string(kAddressTypes) + ", not " + Py_TYPE(item)->tp_name);
    }
  } catch (py::error_already_set& e) {
    problem = e.value();
    key.kind = TKey::EKind::kInvalid;
  } catch (const py::builtin_exception& e) {
    e.set_error();
    problem = py::error_already_set().value();
    key.kind = TKey::EKind::kInvalid;
  }
  return key;
}

CountryCode LookupOne(const Database& db, const py::handle& address) {
  PyObject* item = address.ptr();
  if (PyUnicode_Check(item)) return db.Lookup(Utf8(item));
  if (PyBytes_Check(item)) return db.LookupBin(BytesView(item));
  if (PyIndex_Check(item)) {
    const TNumberAddress number = IndexNumber(item);
    return number.ipv6 ? db.Lookup6(number.ipv6Number) : db.Lookup(number.ipv4Number);
  }
  throw py::type_error(std::string(kAddressTypes) + ", not " + Py_TYPE(item)->tp_name);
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
  return IndexNumber(item);
}

py::handle Kept(py::object object) { return object.release(); }

py::object RangeOf(const Database& db, const py::handle& address) {
  const CountryCode code = LookupOne(db, address);  // the reader checks the address
  const TNumberAddress number = AcceptedNumber(address);
  // Kept for the life of the process: a static py::object would be released after the
  // interpreter has gone.
  static const py::handle range = Kept(py::module_::import("geodex").attr("Range"));
  static const py::handle ipv4 = Kept(py::module_::import("ipaddress").attr("IPv4Address"));
  static const py::handle ipv6 = Kept(py::module_::import("ipaddress").attr("IPv6Address"));
  if (!number.ipv6) {
    Match match;
    db.Find(number.ipv4Number, match);
    return range(CodeObject(code), ipv4(match.first), ipv4(match.last));
  }
  Match6 match;
  db.Find(number.ipv6Number, match);
  auto bytes = [](Uint128 value) {
    char raw[kIpv6AddressSize];
    WriteIpv6(raw, value);
    return py::bytes(raw, kIpv6AddressSize);
  };
  return range(CodeObject(code), ipv6(bytes(match.first)), ipv6(bytes(match.last)));
}

bool StopAtFailure(const std::string& errors) {
  if (errors == "raise") return true;
  if (errors == "coerce") return false;
  throw py::value_error("errors must be 'raise' or 'coerce', not '" + errors + "'");
}

PyObject* FailureType(const TBatchFailure& failure) {
  return failure.kind == TBatchFailure::EKind::kNoRange ? gNoRangeError : PyExc_ValueError;
}

// A U2 array of the codes, "" where no answer.
py::array CodeArray(std::span<const CountryCode> codes, std::span<const bool> answered,
                    const std::vector<py::ssize_t>& shape) {
  py::array result(py::dtype("U2"), shape);
  auto* chars = static_cast<uint32_t*>(result.mutable_data());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    chars[2 * i] = answered[i] ? static_cast<unsigned char>(codes[i].bytes[0]) : 0u;
    chars[2 * i + 1] = answered[i] ? static_cast<unsigned char>(codes[i].bytes[1]) : 0u;
  }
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

// References to the elements of a batch, held until the batch is answered, so that no other
// thread can free one while the lock is released.
std::vector<py::object> BatchItems(const py::handle& addresses) {
  std::vector<py::object> items;
  if (PyList_Check(addresses.ptr()) || PyTuple_Check(addresses.ptr())) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(addresses.ptr());
    PyObject** elements = PySequence_Fast_ITEMS(addresses.ptr());
    items.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      items.push_back(py::reinterpret_borrow<py::object>(elements[i]));
    }
  } else {
    for (const py::handle item : py::iter(addresses)) {
      items.push_back(py::reinterpret_borrow<py::object>(item));
    }
  }
  return items;
}

// Any iterable of addresses; an ndarray gives an array of the same shape, anything else a
// list.
py::object LookupIterable(const Database& db, const py::handle& addresses, bool stopAtFailure,
                          unsigned threads, const std::vector<py::ssize_t>* shape) {
  const std::vector<py::object> items = BatchItems(addresses);
  const std::size_t size = items.size();
  std::vector<TKey> keys;
  keys.reserve(size);
  py::object problem;  // for the first element that is no address
  for (const py::object& item : items) {
    py::object itemProblem;
    keys.push_back(KeyOf(item.ptr(), itemProblem));
    if (keys.back().kind == TKey::EKind::kInvalid && !problem) {
      problem = itemProblem;
      if (stopAtFailure) break;  // nothing after it is looked at
    }
  }
  std::vector<CountryCode> codes(keys.size());
  std::unique_ptr<bool[]> answered(new bool[keys.size()]());
  const std::span<bool> answeredSpan(answered.get(), keys.size());
  TBatchFailure failure;
  {
    py::gil_scoped_release unlocked;
    failure = LookupKeys(db, keys, codes, answeredSpan, stopAtFailure, threads);
  }
  if (failure && stopAtFailure) {
    if (failure.kind == TBatchFailure::EKind::kInvalidKey) {
      problem.attr("add_note")("at position " + std::to_string(failure.index) + " of the batch");
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(problem.ptr())), problem.ptr());
      throw py::error_already_set();
    }
    RaiseAt(FailureType(failure), failure.message, failure.index);
  }
  if (shape != nullptr) return CodeArray(codes, answeredSpan, *shape);
  py::list result(size);
  for (std::size_t i = 0; i < size; ++i) {
    PyObject* value = answered[i] ? CodeString(codes[i]) : Py_None;
    Py_INCREF(value);
    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), value);
  }
  return result;
}

// threads: None for one per processor, up to 8.
unsigned ThreadCount(const py::object& threads) {
  if (threads.is_none()) return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const auto count = threads.cast<long long>();
  if (count < 1 || count > 1024) throw py::value_error("threads must be from 1 to 1024");
  return static_cast<unsigned>(count);
}

py::object LookupMany(const Database& db, const py::handle& addresses, const std::string& errors,
                      const py::object& threadsWanted) {
  const bool stopAtFailure = StopAtFailure(errors);
  const unsigned threads = ThreadCount(threadsWanted);
  if (PyUnicode_Check(addresses.ptr()) || PyBytes_Check(addresses.ptr())) {
    throw py::type_error("lookup_many takes an iterable of addresses; lookup takes one");
  }
  if (!py::isinstance<py::array>(addresses)) {
    return LookupIterable(db, addresses, stopAtFailure, threads, nullptr);
  }
  const auto array = py::reinterpret_borrow<py::array>(addresses);
  const py::dtype type = array.dtype();
  const std::vector<py::ssize_t> shape(array.shape(), array.shape() + array.ndim());
  const char kind = type.kind();
  if (kind == 'i' || kind == 'u') {
    const bool isSigned = kind == 'i';
    switch (type.itemsize()) {
      case 1:
        return isSigned ? LookupArray<int8_t>(db, array, stopAtFailure, threads)
                        : LookupArray<uint8_t>(db, array, stopAtFailure, threads);
      case 2:
        return isSigned ? LookupArray<int16_t>(db, array, stopAtFailure, threads)
                        : LookupArray<uint16_t>(db, array, stopAtFailure, threads);
      case 4:
        return isSigned ? LookupArray<int32_t>(db, array, stopAtFailure, threads)
                        : LookupArray<uint32_t>(db, array, stopAtFailure, threads);
      case 8:
        return isSigned ? LookupArray<int64_t>(db, array, stopAtFailure, threads)
                        : LookupArray<uint64_t>(db, array, stopAtFailure, threads);
    }
  }
  if (kind == 'O' || kind == 'U' || kind == 'S') {
    return LookupIterable(db, array.attr("ravel")(), stopAtFailure, threads, &shape);
  }
  throw py::type_error("addresses in an array are integers, str or bytes, not " +
                       py::str(static_cast<py::handle>(type)).cast<std::string>());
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

std::string FilePath(const py::object& path) {
  return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

// A Database as Python sees it: one opened file, shared by every copy of the handle.
struct TDatabaseHandle {
  std::shared_ptr<const Database> db;
};

TDatabaseHandle OpenDatabase(const py::object& path) {
  const std::string fileName = FilePath(path);
  py::gil_scoped_release unlocked;
  return {Database::Open(fileName)};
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

constexpr const char* kLookupDoc =
    R"(The two-character country code of the range that holds address.

address: IPv4 or IPv6 text, an int (below 2^32 IPv4, 1.2.3.4 being 0x01020304, above it
IPv6, as the ipaddress module reads ints) or 4 or 16 bytes (first byte first). IPv4-mapped
IPv6 addresses answer as IPv4. Raises ValueError for anything that is no address,
NoRangeError where no range holds it (below the first range; IPv6 in a file without).)";

constexpr const char* kLookupManyDoc =
    R"(Country codes of many addresses, looked up without the GIL.

addresses: any iterable of addresses as lookup() takes them, or a NumPy array of integers
(IPv4 numbers: no NumPy integer holds an IPv6 one), str or bytes. A NumPy array gives a NumPy array of the same shape (dtype 'U2'), anything else
a list of str.
errors: 'raise' (the first address that cannot be answered raises, as lookup() would, with
a note giving its position) or 'coerce' (such addresses give None in a list, '' in an array).
threads: how many threads may share a large batch (None: one per processor, up to 8).)";

constexpr const char* kRangeDoc =
    R"(Range(code, first, last): the code with the range that holds address, both ends
included, as ipaddress.IPv4Address or IPv6Address objects (an IPv4-mapped address gives its
IPv4 range, written as mapped addresses). Raises as lookup() does.)";

}  // namespace

}  // namespace geodex::python

PYBIND11_MODULE(_geodex, m) {
  using namespace geodex::python;
  using geodex::Database;
  using geodex::LiveDatabase;
  m.doc() = "IP address-to-country lookups (IPv4 and IPv6) on geodex database files.";

  gError = NewError("geodex.Error", PyExc_Exception,
                    "A database file that cannot be opened or breaks the file format.");
  const py::tuple openBases = py::make_tuple(py::handle(gError), py::handle(PyExc_OSError));
  gOpenError = NewError("geodex.OpenError", openBases.ptr(),
                        "A database file that cannot be opened (missing, not readable).");
  const py::tuple noRangeBases = py::make_tuple(py::handle(gError), py::handle(PyExc_LookupError));
  gNoRangeError = NewError("geodex.NoRangeError", noRangeBases.ptr(),
                           "An address below the first range of the database.");
  m.attr("Error") = py::handle(gError);
  m.attr("OpenError") = py::handle(gOpenError);
  m.attr("NoRangeError") = py::handle(gNoRangeError);
  py::register_exception_translator(TranslateErrors);

  py::class_<TDatabaseHandle>(m, "Database", R"(A database file read whole and checked.

Database(path) reads the file once, without holding it open or taking it exclusively, and
checks every rule of the format first: a file that breaks one raises geodex.Error, one that
cannot be opened geodex.OpenError. It never changes afterwards, and every method may be
called from any number of threads at once.)")
      .def(py::init(&OpenDatabase), py::arg("path"))
      .def(
          "lookup",
          [](const TDatabaseHandle& self, const py::handle& address) {
            return CodeObject(LookupOne(*self.db, address));
          },
          py::arg("address"), kLookupDoc)
      .def(
          "lookup_many",
          [](const TDatabaseHandle& self, const py::handle& addresses, const std::string& errors,
             const py::object& threads) {
            return LookupMany(*self.db, addresses, errors, threads);
          },
          py::arg("addresses"), py::kw_only(), py::arg("errors") = "raise",
          py::arg("threads") = py::none(), kLookupManyDoc)
      .def(
          "lookup_range",
          [](const TDatabaseHandle& self, const py::handle& address) {
            return RangeOf(*self.db, address);
          },
          py::arg("address"), kRangeDoc)
      .def(
          "info", [](const TDatabaseHandle& self) { return Info(*self.db); },
          R"(dict: path (absolute), format_version (1: IPv4 alone, 2: with IPv6 and metadata),
ranges and ranges6 (each family's records, terminal included), memory_bytes, and the build's
metadata: build_time (seconds since 1970), rows4 and rows6 (source rows used), sources
[(name, bytes)]; zero and empty for a format 1 file.)")
      .def_property_readonly("path",
                             [](const TDatabaseHandle& self) { return self.db->FileName(); })
      .def("__repr__", [](const TDatabaseHandle& self) {
        return "<geodex.Database '" + self.db->FileName() + "', " +
               std::to_string(self.db->RangeCount()) + " ranges>";
      });

  py::class_<LiveDatabase>(m, "LiveDatabase", R"(A database that can be replaced while it is in use.

LiveDatabase(path) opens path as Database does. reload() reads and checks the file again
(or another one: reload(path)) and swaps it in at once; a file that cannot be opened or
breaks a rule raises and leaves the current database in place. Each call answers wholly
from the old or wholly from the new database, lookup_many included; current() gives the
Database in use, for several calls that must see the same one. Safe from any number of
threads at once.)")
      .def(py::init([](const py::object& path) {
             const std::string fileName = FilePath(path);
             py::gil_scoped_release unlocked;
             return std::make_unique<LiveDatabase>(fileName);
           }),
           py::arg("path"))
      .def(
          "reload",
          [](LiveDatabase& self, const py::object& path) {
            const bool again = path.is_none();
            const std::string fileName = again ? std::string() : FilePath(path);
            py::gil_scoped_release unlocked;
            if (again) {
              self.Reload();
            } else {
              self.Reload(fileName);
            }
          },
          py::arg("path") = py::none())
      .def("current", [](const LiveDatabase& self) { return TDatabaseHandle{self.Current()}; })
      .def(
          "lookup",
          [](const LiveDatabase& self, const py::handle& address) {
            return CodeObject(LookupOne(*self.Current(), address));
          },
          py::arg("address"), kLookupDoc)
      .def(
          "lookup_many",
          [](const LiveDatabase& self, const py::handle& addresses, const std::string& errors,
             const py::object& threads) {
            return LookupMany(*self.Current(), addresses, errors, threads);
          },
          py::arg("addresses"), py::kw_only(), py::arg("errors") = "raise",
          py::arg("threads") = py::none(), kLookupManyDoc)
      .def(
          "lookup_range",
          [](const LiveDatabase& self, const py::handle& address) {
            return RangeOf(*self.Current(), address);
          },
          py::arg("address"), kRangeDoc)
      .def(
          "info", [](const LiveDatabase& self) { return Info(*self.Current()); },
          "info() of the current database.")
      .def_property_readonly("path",
                             [](const LiveDatabase& self) { return self.Current()->FileName(); })
      .def("__repr__", [](const LiveDatabase& self) {
        return "<geodex.LiveDatabase '" + self.Current()->FileName() + "'>";
      });
}
