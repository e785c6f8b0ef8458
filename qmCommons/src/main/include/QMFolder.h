#pragma once
// The per-user base folder under which modules keep their files. Callers append their
// own sub-folders.
#include <cstdint>
#include <string>

namespace quelmar {

class QMFolder {
 public:
  enum DirectoryType : uint32_t {
    ModuleBaseDirectory = 0,  ///< module directories
    UserDataDirectory = 1,    ///< saved data, settings, calibration traces
    ReservedDirectory = 2,    ///< not used by the system
  };

  /// The user's home folder: $HOME when set, else the home directory of the current
  /// user id in the user database. Throws QMException when neither is known, and for
  /// types above 2. Any thread (reads the environment only).
  static std::string getQMFolder(DirectoryType type);
};

}  // namespace quelmar
