/*
 * Turns Python keyword arguments into a bit set of listing flags. Each keyword name is looked up
 * in a fixed table, and its bit is set or cleared on the caller's starting flags, with "all"
 * applied first as a reset. A name not in the table, or one whose bit lies outside the allowed
 * mask, raises TypeError.
 */
#include "PyArgsListFlags.h"

#include <cstring>
#include <string>

namespace quelmar {
namespace python {

namespace bp = boost::python;

namespace {

struct FlagKeyword {
  const char* name;
  uint32_t bit;
};

// Two spellings can share one bit, so either keyword sets or clears the same flag.
const FlagKeyword kFlagKeywords[] = {
    {"recursive", 0x1},       {"absolute", 0x2},          {"leafsonly", 0x4},        {"leavesonly", 0x4},
    {"settingsonly", 0x8},    {"streamingonly", 0x10},    {"subscribedonly", 0x20},  {"basechannel", 0x40},
    {"basechannelonly", 0x40}, {"getonly", 0x80},          {"excludestreaming", 0x100000},
    {"excludevectors", 0x1000000},
};

const FlagKeyword* findFlagKeyword(const std::string& name) {
  for (const FlagKeyword& keyword : kFlagKeywords) {
    if (name == keyword.name) {
      return &keyword;
    }
  }
  return nullptr;
}

}  // namespace

uint32_t parseListFlagKeywords(uint32_t flags, const bp::dict& keywords, uint32_t allowedMask) {
  bp::dict source = keywords;
  // The loop below empties the dict with popitem, so it works on a copy and the caller's dict is
  // left whole.
  bp::dict rest = source.copy();
  if (rest.has_key("all")) {
    const int truth = PyObject_IsTrue(bp::object(rest["all"]).ptr());
    if (truth < 0) {
      bp::throw_error_already_set();
    }
    // A true "all" clears every flag before any other keyword applies, whatever order they were
    // passed in. So all=True with recursive=True leaves only recursive's bit.
    if (truth != 0) {
      flags = 0;
    }
    bp::api::delitem(rest, "all");
  }
  while (bp::len(rest) > 0) {
    const bp::tuple item = rest.popitem();
    const std::string key = bp::extract<std::string>(item[0]);
    const bool value = bp::extract<bool>(item[1]);
    const FlagKeyword* keyword = findFlagKeyword(key);
    if (keyword == nullptr || (keyword->bit & allowedMask) == 0) {
      PyErr_Format(PyExc_TypeError, "got an unexpected flag '%s'", key.c_str());
      bp::throw_error_already_set();
    }
    // A false value clears the bit. Starting from 0x5, recursive=False gives 0x4.
    flags = value ? (flags | keyword->bit) : (flags & ~keyword->bit);
  }
  return flags;
}

}  // namespace python
}  // namespace quelmar
