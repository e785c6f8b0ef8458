// MAT data elements as a user's file may hold them, compressed or not, read one after
// the other until the bytes run out. The reader must end every input with an element
// tree or a QMException; a tree it returns must size and write itself to exactly the
// bytes it says it takes.
#include "ByteInput.h"
#include "FuzzSupport.h"
#include "MATBase.h"
#include "MATBytes.h"
#include "MATReader.h"
#include "QMException.h"

#include <ostream>
#include <streambuf>

namespace quelmar {
namespace {

/// Counts what is written and keeps none of it.
class CountingBuffer : public std::streambuf {
 public:
  uint64_t count = 0;

 protected:
  int_type overflow(int_type c) override {
    ++count;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<uint64_t>(n);
    return n;
  }
};

void checkWrittenSize(MATBase& element) {
  clearNestedNames(element, 0);
  const uint64_t expected = updateTagSizes(element);
  fuzz::require(expected == totalSize(element), "updateTagSizes and totalSize disagree");
  CountingBuffer counter;
  std::ostream out(&counter);
  element.serialize(out);
  fuzz::require(counter.count == expected, "an element read wrote another size than it counts");
}

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  ByteInputStream input(data, size);
  // Every element read consumes at least its 8-byte tag, so this ends with the input.
  while (input.peek() != std::char_traits<char>::eof()) {
    MATBase::Ptr_t element;
    try {
      element = readElement(input);
    } catch (const QMException&) {
      return 0;
    }
    if (!element) continue;
    try {
      checkWrittenSize(*element);
    } catch (const QMException&) {
      // A tree read may be refused for writing (a count beyond 32 bits); that is an answer.
    }
  }
  return 0;
}
