#pragma once
// Keeps HDF5 from printing its error stack to stderr while an instance lives. The
// printing setting belongs to the calling thread (the library is a thread-safe build, in
// which each thread has its own error stack), so a silencer affects its own thread only.
#include <cstdint>

namespace quelmar {

/// Saves the thread's automatic error report on construction, switches it off, and
/// restores it on destruction. Instances nest; destroy them in the thread that made them.
class HDF5ErrorSilencer {
 public:
  /// HDF5's H5E_auto2_t, spelled without the HDF5 headers.
  using Handler = int (*)(int64_t stack, void* clientData);

  HDF5ErrorSilencer() noexcept;
  ~HDF5ErrorSilencer();
  HDF5ErrorSilencer(const HDF5ErrorSilencer&) = delete;
  HDF5ErrorSilencer& operator=(const HDF5ErrorSilencer&) = delete;

 private:
  Handler m_handler = nullptr;
  void* m_clientData = nullptr;
  bool m_saved = false;
};

}  // namespace quelmar
