#include "pySetMultiple.h"

#include "PyArgs.h"
#include "PyArgsVector.h"
#include "QMException.h"
#include "TextHelpers.h"

#include <algorithm>

namespace quelmar {
namespace python {

namespace bp = boost::python;

namespace {

constexpr unsigned int kReserveLimit = 1024;

SetItem convertValue(std::string path, const bp::object& value) {
  switch (classifySetValue(value)) {
    case SetValueKind::Text:
      return std::make_pair(std::move(path), pythonToWideText(value));
    case SetValueKind::Double:
      return std::make_pair(std::move(path), bp::extract<double>(value)());
    case SetValueKind::Complex:
      return std::make_pair(std::move(path), bp::extract<std::complex<double>>(value)());
    case SetValueKind::Integer:
      return std::make_pair(std::move(path), bp::extract<long long>(value)());
    case SetValueKind::Vector:
      break;
  }
  // Copied now: the view points into the Python object, which another thread may
  // change or free once the interpreter lock is released.
  const QMVectorRef view = pythonToQMVector(value);
  return std::make_pair(std::move(path), QMVectorRef::copyOf(view.data, view.elementType, view.count));
}

}  // namespace

std::string setPairPath(const bp::object& piece) {
  // "".join would take the bytes of a bytes path as numbers.
  if (PyBytes_Check(piece.ptr())) {
    return pythonToTextArg(piece.attr("decode")("utf-8"));
  }
  return pythonToTextArg(bp::str("").join(piece));
}

SetValueKind classifySetValue(const bp::object& value) {
  if (bp::extract<double>(value).check()) {
    return SetValueKind::Double;
  }
  if (bp::extract<std::complex<double>>(value).check()) {
    return SetValueKind::Complex;
  }
  if (bp::extract<std::wstring>(value).check()) {
    return SetValueKind::Text;
  }
  if (bp::extract<long long>(value).check()) {
    return SetValueKind::Integer;
  }
  return SetValueKind::Vector;
}

std::string wideTextToUtf8(const std::wstring& text) {
  std::string result;
  result.reserve(text.size());
  for (const wchar_t character : text) {
    const uint32_t code = static_cast<uint32_t>(character);
    if (code == 0) {
      break;
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      continue;  // no valid UTF-8 exists for these; the rest of the text still goes
    }
    appendUtf8(result, code);
  }
  return result;
}

std::vector<SetItem> parseSetItems(const bp::object& items) {
  const unsigned int count = bp::extract<unsigned int>(pyCallAttribute(items, "__len__"));
  std::vector<SetItem> parsed;
  // A length is only a claim of the object; the list grows as items really come.
  parsed.reserve(std::min<unsigned int>(count, kReserveLimit));
  for (unsigned int i = 0; i < count; ++i) {
    const bp::object pair = items[i];
    const unsigned int length = bp::extract<unsigned int>(pyCallAttribute(pair, "__len__"));
    if (length != 2) {
      QM_THROW(QMException("Path and value must form a pair in the list."));
    }
    std::string path = setPairPath(pair[0]);
    const bp::object value = pair[1];
    parsed.push_back(convertValue(std::move(path), value));
  }
  return parsed;
}

}  // namespace python
}  // namespace quelmar
