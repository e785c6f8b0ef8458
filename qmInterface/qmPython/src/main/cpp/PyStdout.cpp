#include "PyStdout.h"

#include <cstdio>

namespace quelmar {
namespace python {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/// Length of the next portion from begin: at most limit bytes, cut before a UTF-8
/// character start so that no character is split (a character has at most three
/// continuation bytes; text that is no UTF-8 is cut at the limit).
std::size_t portionLength(const std::string& text, std::size_t begin, std::size_t limit) {
  if (text.size() - begin <= limit) {
    return text.size() - begin;
  }
  std::size_t length = limit;
  while (length > 0 && limit - length < 3 && isContinuationByte(text[begin + length])) {
    --length;
  }
  return length == 0 || isContinuationByte(text[begin + length]) ? limit : length;
}

/// One write of the bytes to sys.stdout, or to the native stdout when Python has none.
/// Errors of the write are dropped, like the interpreter's own stdout helpers do.
void writePortion(const char* data, std::size_t size) {
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (out == nullptr || out == Py_None) {
    std::fwrite(data, 1, size, stdout);
    std::fflush(stdout);
    return;
  }
  PyObject* saved[3];
  PyErr_Fetch(&saved[0], &saved[1], &saved[2]);
  PyObject* text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "replace");
  PyObject* result = text != nullptr ? PyObject_CallMethod(out, "write", "O", text) : nullptr;
  Py_XDECREF(result);
  Py_XDECREF(text);
  PyErr_Clear();
  PyErr_Restore(saved[0], saved[1], saved[2]);
}

}  // namespace

void writeToPythonStdout(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = portionLength(text, begin, kStdoutPortion);
    // A NUL ends a portion's output, as a C-string write would; the next portion goes on.
    std::size_t shown = 0;
    while (shown < length && text[begin + shown] != '\0') {
      ++shown;
    }
    if (shown > 0) {
      writePortion(text.data() + begin, shown);
    }
    begin += length;
  }
  writePortion("\n", 1);
}

}  // namespace python
}  // namespace quelmar
