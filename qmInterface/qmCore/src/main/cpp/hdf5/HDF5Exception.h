#pragma once
// The exceptions of the HDF5 layer, one class per kind of HDF5 object, all standard
// exceptions so that every catch for std::exception (the background saver's among them)
// sees them. The layer keeps HDF5 from printing its error stack; where HDF5 reported a
// failure, the message carries that stack after the layer's own text instead.
#include <stdexcept>
#include <string>

namespace quelmar {

/// Base of the family; thrown as such where HDF5 itself reported nothing (a path that the
/// create-only dump refuses).
class HDF5Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HDF5FileException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
};

class HDF5GroupException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
};

class HDF5DataSetException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
};

class HDF5DataSpaceException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
};

class HDF5PropertyException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
};

class HDF5DataTypeException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
};

class HDF5AttributeException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
};

/// The calling thread's HDF5 error stack, outermost call first, one line per entry
/// ("\n  #000 H5Fopen(): unable to open file (File accessor: Unable to open file)"), after
/// a line "\nHDF5 error stack:"; empty when the stack is. The stack is left as it is.
std::string hdf5ErrorStackText();

/// Throws E with exactly this message, recording the throw location.
template <class E>
[[noreturn]] void throwHDF5(const std::string& message);

/// Throws E with text followed by hdf5ErrorStackText(); call it before any other HDF5
/// function, since each one clears the stack.
template <class E>
[[noreturn]] void throwHDF5Error(const std::string& text);

}  // namespace quelmar
