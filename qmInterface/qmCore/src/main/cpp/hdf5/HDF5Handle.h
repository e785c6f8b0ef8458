#pragma once
// Owners of HDF5 identifiers. An identifier is an int64_t here (HDF5's hid_t, checked in
// the implementation), so the layer's headers stay free of the HDF5 headers.
#include <cstdint>
#include <utility>

namespace quelmar {

/// The kinds of identifier, each closed by its own HDF5 call.
enum class HDF5Kind { File, Group, DataSet, DataSpace, Type, PropertyList, Attribute };

/// Owns one identifier and closes it on destruction; -1 means none. Movable, not
/// copyable. Closing here never throws, since it runs in destructors: a failure is logged
/// as a warning (HDF5File::close reports a failing file close as an exception instead).
template <HDF5Kind Kind>
class HDF5Handle {
 public:
  HDF5Handle() noexcept = default;
  /// Takes ownership of id (a negative id is none).
  explicit HDF5Handle(int64_t id) noexcept : m_id(id < 0 ? -1 : id) {}
  HDF5Handle(HDF5Handle&& other) noexcept : m_id(std::exchange(other.m_id, -1)) {}
  HDF5Handle& operator=(HDF5Handle&& other) noexcept {
    if (this != &other) {
      reset();
      m_id = std::exchange(other.m_id, -1);
    }
    return *this;
  }
  HDF5Handle(const HDF5Handle&) = delete;
  HDF5Handle& operator=(const HDF5Handle&) = delete;
  ~HDF5Handle() { reset(); }

  int64_t get() const noexcept { return m_id; }
  bool valid() const noexcept { return m_id >= 0; }
  /// Gives up ownership without closing.
  int64_t release() noexcept { return std::exchange(m_id, -1); }
  /// Closes the identifier, if any.
  void reset() noexcept;

 private:
  int64_t m_id = -1;
};

using HDF5Group = HDF5Handle<HDF5Kind::Group>;
using HDF5DataSpace = HDF5Handle<HDF5Kind::DataSpace>;
using HDF5Type = HDF5Handle<HDF5Kind::Type>;
using HDF5PropertyList = HDF5Handle<HDF5Kind::PropertyList>;
using HDF5Attribute = HDF5Handle<HDF5Kind::Attribute>;

extern template class HDF5Handle<HDF5Kind::File>;
extern template class HDF5Handle<HDF5Kind::Group>;
extern template class HDF5Handle<HDF5Kind::DataSet>;
extern template class HDF5Handle<HDF5Kind::DataSpace>;
extern template class HDF5Handle<HDF5Kind::Type>;
extern template class HDF5Handle<HDF5Kind::PropertyList>;
extern template class HDF5Handle<HDF5Kind::Attribute>;

}  // namespace quelmar
