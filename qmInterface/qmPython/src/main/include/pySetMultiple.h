#pragma once
// Sets of several (path, value) pairs from Python, shared by the session object's
// list `set` and the module wrappers' list `set`: every pair is converted into a
// native record while the interpreter lock is held, then the lock is released once
// and the records are applied in order through a visitor. The records hold no Python
// object, so the application phase may run beside other Python threads.
#include "PyPrelude.h"
#include "QMVectorRef.h"
#include "ScopedGilRelease.h"

#include <complex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quelmar {

/// One converted pair; the alternative's index is the value kind: 0 text, 1 double,
/// 2 complex, 3 64-bit integer, 4 vector (a view that owns its copy of the bytes).
using SetItem = std::variant<std::pair<std::string, std::wstring>, std::pair<std::string, double>,
                             std::pair<std::string, std::complex<double>>, std::pair<std::string, long long>,
                             std::pair<std::string, QMVectorRef>>;

namespace python {

/// The kind a set value takes: the first conversion that accepts it, tested in the
/// order double, complex, text, 64-bit integer; anything else is a vector.
enum class SetValueKind { Text, Double, Complex, Integer, Vector };
SetValueKind classifySetValue(const boost::python::object& value);

/// Text for a set: cut at the first NUL, each character taken as one code point and
/// written as UTF-8; surrogate code points and codes above U+10FFFF are dropped.
std::string wideTextToUtf8(const std::wstring& text);

/// The path of a pair: "".join(piece), so a str stays as it is and a sequence of str
/// pieces is concatenated; a bytes path is decoded as UTF-8 first. Python failures
/// (a piece that is no text) raise error_already_set.
std::string setPairPath(const boost::python::object& piece);

/// Converts every pair of items (any object with __len__ and integer indexing whose
/// elements have length 2) in order. The path is "".join(pair[0]), so a sequence of
/// strings is concatenated. Vector bytes are copied. Needs the interpreter lock.
/// Throws QMException "Path and value must form a pair in the list." for an element
/// whose length is not 2, the vector conversion's QMException for a value of no
/// kind, and error_already_set for Python failures; nothing is returned then.
std::vector<SetItem> parseSetItems(const boost::python::object& items);

}  // namespace python

/// Converts items (interpreter lock held), then releases the lock once and applies
/// the items in order through visitor, which needs one call operator per alternative
/// of SetItem and must touch no Python object. A failing item stops the list: earlier
/// items stay applied. Returns, and throws, with the lock held.
template <class Visitor>
void setMultiple(const boost::python::object& items, Visitor& visitor) {
  const std::vector<SetItem> parsed = python::parseSetItems(items);
  python::ScopedGilRelease release;
  for (const SetItem& item : parsed) {
    python::ScopedGilRelease::checkSignals();  // a long list ends on Ctrl-C between two items
    std::visit(visitor, item);
  }
}

}  // namespace quelmar
