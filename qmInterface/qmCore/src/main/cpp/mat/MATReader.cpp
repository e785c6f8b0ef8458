/*
 * Turns the bytes at a stream's position into element trees. readElement reads a tag and picks by
 * its type: matrices go through createElement and the element's own deserialize, bare numbers go
 * to MATNumeric, and compressed elements go to readCompressed. readCompressed inflates through
 * decompressVector and reads the inner bytes with readElement again. A thread-local budget, reset
 * only by the outermost call, bounds the nesting depth and the total bytes inflated across all
 * those nested calls, so a read can throw deep inside a tree.
 */
#include "MATReader.h"

#include "ByteInput.h"
#include "MATArray.h"
#include "MATBytes.h"
#include "MATCell.h"
#include "MATCodes.h"
#include "MATNumeric.h"
#include "MATString.h"
#include "MATStruct.h"
#include "MATSubelements.h"
#include "QMException.h"
#include "QMLog.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace quelmar {

namespace {

/// What one outermost readElement call has used up, on its own thread.
struct ReadBudget {
  // The current readElement nesting on this thread; it is 0 between outermost calls.
  unsigned depth = 0;
  // Bytes inflated so far under the current outermost call; each compressed element may use only
  // what is left of kMATMaxInflatedBytes.
  uint64_t inflated = 0;
};
// Per thread, so calls on different threads keep budgets of their own.
thread_local ReadBudget t_budget;

/// Counts the nesting of readElement; the outermost call starts a fresh budget.
class NestingGuard {
 public:
  NestingGuard() {
    if (t_budget.depth >= kMATMaxNestingDepth) {
      QM_THROW(QMException("MAT elements nested deeper than " + std::to_string(kMATMaxNestingDepth) + " levels."));
    }
    // Only the outermost call resets the total: an element inside a compressed one keeps adding to
    // the same sum.
    if (t_budget.depth == 0) t_budget.inflated = 0;
    ++t_budget.depth;
  }
  // Runs while a throw unwinds too, so a failed read leaves the depth at 0 for the thread's next
  // call.
  ~NestingGuard() { --t_budget.depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

/// Calls make with a null T* for the numeric value type of a data type code.
template <class Make>
MATBase::Ptr_t forNumericType(uint32_t type, Make&& make) {
  // Any code other than these ten ends in "Not yet implemented.".
  switch (type) {
    case miINT8:
      return make(static_cast<signed char*>(nullptr));
    case miUINT8:
      return make(static_cast<unsigned char*>(nullptr));
    case miINT16:
      return make(static_cast<short*>(nullptr));
    case miUINT16:
      return make(static_cast<unsigned short*>(nullptr));
    case miINT32:
      return make(static_cast<int*>(nullptr));
    case miUINT32:
      return make(static_cast<unsigned int*>(nullptr));
    case miSINGLE:
      return make(static_cast<float*>(nullptr));
    case miDOUBLE:
      return make(static_cast<double*>(nullptr));
    case miINT64:
      return make(static_cast<long long*>(nullptr));
    case miUINT64:
      return make(static_cast<unsigned long long*>(nullptr));
    default:
      QM_THROW(QMException("Not yet implemented."));
  }
}

/// Compressed elements are written unpadded by most writers, padded by some: zero
/// bytes up to the next multiple of 8 are skipped where present. A following element
/// starts with its data type's low byte, which is never zero.
void skipOptionalPadding(std::istream& is, uint64_t count) {
  // For count 13, matPadding allows up to 3 bytes; the loop skips at most those and stops at the
  // first non-zero byte.
  for (uint64_t i = matPadding(count); i > 0 && is.peek() == 0; --i) is.get();
  // A peek at the end of the input sets eofbit; only that bit is cleared, so a compressed element
  // last in the input does not leave the stream looking spent.
  is.clear(is.rdstate() & ~std::ios_base::eofbit);
}

MATBase::Ptr_t readCompressed(std::istream& is, const MATTag& tag) {
  std::vector<uint8_t> inflated;
  {
    const std::vector<uint8_t> compressed = readMATBytes(is, tag.bytes);
    skipOptionalPadding(is, tag.bytes);
    // The limit is what the budget has left: with 200 MiB already inflated, this element may give
    // at most 56 MiB.
    decompressVector(compressed, inflated, kMATMaxInflatedBytes - t_budget.inflated);
    t_budget.inflated += inflated.size();
    QM_LOG(logging::status) << "Decompressed data from size " << compressed.size() << " to " << inflated.size();
  }
  ByteInputStream inner(inflated.data(), inflated.size());
  MATBase::Ptr_t element;
  // Elements are read one after another until the inflated bytes run out; each replaces the one
  // before.
  while (inner.peek() != std::char_traits<char>::eof()) {
    const std::streampos before = inner.tellg();
    element = readElement(inner);
    // A read that leaves the position unchanged would otherwise loop forever.
    if (inner.tellg() == before) break;
  }
  return element;
}

}  // namespace

MATBase::Ptr_t readElement(std::istream& is) {
  NestingGuard guard;
  MATTag tag;
  tag.deserialize(is);
  if (tag.small) return nullptr;
  if (tag.type == miCOMPRESSED) return readCompressed(is, tag);
  if (tag.type == miMATRIX) {
    MATFlags flags;
    flags.deserialize(is);
    // The flags pick the class; the element then reads the dimensions, name and data that follow
    // them.
    MATBase::Ptr_t element = createElement(flags);
    element->deserialize(is);
    return element;
  }
  // Any other type is a bare numeric element. The lambda gets a null pointer only to carry T, and
  // readAfterTag reuses the tag already read.
  return forNumericType(tag.type, [&](auto* typed) -> MATBase::Ptr_t {
    using T = std::remove_pointer_t<decltype(typed)>;
    auto element = std::make_shared<MATNumeric<T>>(tag.type);
    element->readAfterTag(tag, is);
    return element;
  });
}

MATBase::Ptr_t createElement(const MATFlags& flags) {
  switch (flags.arrayClass()) {
    case mxCELL_CLASS:
      return std::make_shared<MATCell>(flags);
    case mxSTRUCT_CLASS:
      return std::make_shared<MATStruct>(flags);
    case mxCHAR_CLASS:
      return std::make_shared<MATString>();
    case mxDOUBLE_CLASS:
      return std::make_shared<MATArray<double>>(flags);
    case mxSINGLE_CLASS:
      return std::make_shared<MATArray<float>>(flags);
    case mxINT8_CLASS:
      return std::make_shared<MATArray<signed char>>(flags);
    case mxUINT8_CLASS:
      return std::make_shared<MATArray<unsigned char>>(flags);
    case mxINT16_CLASS:
      return std::make_shared<MATArray<short>>(flags);
    case mxUINT16_CLASS:
      return std::make_shared<MATArray<unsigned short>>(flags);
    case mxINT32_CLASS:
      return std::make_shared<MATArray<int>>(flags);
    case mxUINT32_CLASS:
      return std::make_shared<MATArray<unsigned int>>(flags);
    case mxINT64_CLASS:
      return std::make_shared<MATArray<long long>>(flags);
    case mxUINT64_CLASS:
      return std::make_shared<MATArray<unsigned long long>>(flags);
    default:
      QM_THROW(QMException("Not yet implemented."));
  }
}

MATBase::Ptr_t createElement(const MATTag& tag) {
  // Chooses by tag.dataType() and reads nothing from any stream.
  return forNumericType(tag.dataType(), [&](auto* typed) -> MATBase::Ptr_t {
    return std::make_shared<MATNumeric<std::remove_pointer_t<decltype(typed)>>>(tag.type);
  });
}

void decompressVector(const std::vector<uint8_t>& compressed, std::vector<uint8_t>& output, std::size_t limit) {
  // Output grows by at most 32 KiB per inflate call.
  constexpr std::size_t kWindow = 32768;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) QM_THROW(QMAPIException("InflateInit failed while decompressing."));
  // zlib only reads its input; its interface lacks the const.
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // Z_OK means there is more to do; Z_STREAM_END or any error ends the loop.
  while (result == Z_OK) {
    const std::size_t before = output.size();
    // Checked before each step, so nothing more is inflated once the output has passed the limit.
    if (before > limit) {
      inflateEnd(&stream);
      QM_THROW(QMException("Decompressed data exceeds the limit of " + std::to_string(limit) + " bytes."));
    }
    // One byte beyond the limit tells a stream that ends exactly there from a longer one;
    // the capacity grows no further than that.
    const std::size_t window = std::min(kWindow, limit - before + 1);
    if (output.capacity() < before + window) {
      // Doubling keeps appends amortized, but capacity never exceeds limit + 1. With limit 100, 60
      // bytes held and capacity 64, the window is 41 and this reserves min(max(128, 101), 101) =
      // 101.
      output.reserve(std::min(std::max(2 * output.capacity(), before + window), limit + 1));
    }
    output.resize(before + window);
    stream.next_out = output.data() + before;
    stream.avail_out = static_cast<uInt>(window);
    result = inflate(&stream, Z_NO_FLUSH);
    // Trims to what inflate wrote; avail_out is the unused rest of the window.
    output.resize(before + (window - stream.avail_out));
  }
  const std::string message = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  if (result == Z_STREAM_END) {
    // The extra byte of the last window can bring a complete stream to limit + 1, which is still
    // over the limit.
    if (output.size() > limit) {
      QM_THROW(QMException("Decompressed data exceeds the limit of " + std::to_string(limit) + " bytes."));
    }
    return;
  }
  // Reached on any zlib error, including input that ends before the compressed stream does.
  QM_THROW(QMAPIException("Error during zlib decompression: (" + std::to_string(result) + ") " + message));
}

}  // namespace quelmar
