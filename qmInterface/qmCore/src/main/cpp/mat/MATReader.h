#pragma once
// Reading whole MAT data elements, compressed ones included, into element trees. The
// reader trusts nothing: short input, a count that the input does not back, nesting
// beyond a limit or inflated data beyond a limit all end in QMException.
#include "MATBase.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace quelmar {

class MATFlags;

/// The most bytes that the compressed elements met in one readElement call, nested
/// ones included, may inflate to.
constexpr std::size_t kMATMaxInflatedBytes = std::size_t{256} << 20;
/// The deepest nesting of elements (cells and struct values in each other, compressed
/// elements) one readElement call follows.
constexpr unsigned kMATMaxNestingDepth = 64;

/// Reads one whole data element at the stream's position. An element in the small form
/// gives an empty pointer (its 8 bytes are consumed). A compressed element gives the
/// last element it holds. Any thread; one stream per call.
MATBase::Ptr_t readElement(std::istream& is);

/// An empty matrix element of the class in the flags, holding a copy of them;
/// QMException "Not yet implemented." for an object, sparse or unknown class.
MATBase::Ptr_t createElement(const MATFlags& flags);
/// An empty numeric element of the tag's data type; QMException "Not yet implemented."
/// for a type that holds no plain numbers.
MATBase::Ptr_t createElement(const MATTag& tag);

/// Inflates a zlib stream into output (appended to). QMAPIException "InflateInit failed
/// while decompressing." or "Error during zlib decompression: (" code ") " message;
/// QMException when the output would exceed limit bytes.
void decompressVector(const std::vector<uint8_t>& compressed, std::vector<uint8_t>& output,
                      std::size_t limit = kMATMaxInflatedBytes);

}  // namespace quelmar
