#pragma once
// The abstract MAT element and the passes that run over a finished element tree before
// it is written: emptying nested names and filling in every byte count.
#include "MATTag.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

/// One MAT data element: its tag, its subelements, and what the class adds. Elements are
/// held through Ptr_t; a parent owns its children, and one child may sit in several
/// slots (the empty element of a struct or cell). A tree belongs to one thread.
/// Children may be empty pointers in trees that were read (a small-form element met
/// where a matrix was expected); the passes below skip them.
class MATBase {
 public:
  using Ptr_t = std::shared_ptr<MATBase>;

  MATBase() = default;
  explicit MATBase(const MATTag& tag) : tag(tag) {}
  MATBase(const MATBase&) = default;
  MATBase& operator=(const MATBase&) = default;
  virtual ~MATBase();

  /// Bytes of the element's own payload, not held in children.
  virtual uint64_t dataSize() const = 0;
  /// Writes the tag, the children and the payload with its padding.
  virtual void serialize(std::ostream& os) const = 0;
  /// Reads the element; throws QMException on malformed or short input.
  virtual void deserialize(std::istream& is) = 0;
  /// Writes the element as a top-level variable of a file.
  virtual void write(std::ostream& os) const { serialize(os); }
  /// Sets the element's name; elements without a name ignore it.
  virtual void updateName(const std::string& name);
  /// Whether write() leaves out the element's own tag (and so its byte count).
  virtual bool writeOmitsTag() const { return false; }

  MATTag tag;
  std::vector<Ptr_t> children;

 protected:
  void serializeChildren(std::ostream& os) const;
};

/// Bytes the element takes on file: tag, children, payload and padding, summed in 64 bits.
uint64_t totalSize(const MATBase& element);
/// Sets the byte count of every normal-form tag in the tree and returns the element's
/// total size. Throws QMException when a count that will be written reaches 2^32 (the
/// root's own count is exempt when its write() omits it); nothing is written here, so
/// a refused tree never reaches a file.
uint64_t updateTagSizes(MATBase& element);
/// Empties the name of every element below depth 2 (the root is at depth 0).
void clearNestedNames(MATBase& element, uint64_t depth);

/// The number of value slots of a struct or cell (elements x values per element).
/// QMException when even empty elements in them would exceed a byte count, so an
/// impossible array is refused before its slots are allocated.
uint64_t matValueSlots(uint64_t elements, uint64_t valuesPerElement);

}  // namespace quelmar
