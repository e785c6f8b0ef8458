#pragma once
// The value records of the scalar, complex, string, tree-change and asynchronous
// reply nodes. A default-constructed record is the kind's default record: the last
// sample of a new node, the content of grid cells added by resampling and, with its
// timestamp set, the placeholder of a filled hole. The field names are the keys
// under which converters export them.
#include "NodeTypes.h"

#include <cstdint>
#include <limits>
#include <string>

namespace quelmar {

struct CoreDouble {
  tickType timestamp = 0;
  double value = std::numeric_limits<double>::quiet_NaN();
};

struct CoreInteger {
  tickType timestamp = 0;
  int64_t value = 0;
};

struct CoreComplex {
  tickType timestamp = 0;
  double real = std::numeric_limits<double>::quiet_NaN();
  double imag = 0.0;
};

/// A timestamped byte string (any bytes, embedded zeros included).
struct CoreString {
  tickType timestamp = 0;
  std::string value;
};

struct qmTreeChanged {
  tickType timestamp = 0;
  uint32_t action = 0;  // carried through unchanged; no code gives it a meaning
  std::string name;
};

struct CoreAsyncReply {
  tickType timestamp = 0;
  tickType sampletimestamp = 0;  // kept and output, never used for ordering
  uint16_t command = 0;
  int32_t resultcode = 0;  // the wire's 16-bit code, zero-extended
  uint32_t tag = 0;
};

}  // namespace quelmar
