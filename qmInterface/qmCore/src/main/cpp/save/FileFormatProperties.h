#pragma once
// The save-format record that travels with every save job of a module.
#include <cstdint>
#include <string>
#include <utility>

namespace quelmar {

struct FileFormatProperties {
  FileFormatProperties() = default;
  /// The two trailing integers start at 0.
  FileFormatProperties(int32_t fileFormat, std::string csvSeparator, std::string csvLocale, std::string saveDirectory)
      : fileFormat(fileFormat),
        csvSeparator(std::move(csvSeparator)),
        csvLocale(std::move(csvLocale)),
        saveDirectory(std::move(saveDirectory)) {}

  int32_t fileFormat = 0;  ///< 0 MAT, 1 CSV, 2 ZView, 3 SXM, 4 HDF5
  std::string csvSeparator;
  std::string csvLocale;
  std::string saveDirectory;
  int32_t saveMode = 0;     ///< 0 and 1 regular saves, 2 and 3 autosave modes
  int32_t hdf5NewFile = 0;  ///< handed to the HDF5 writer
};

}  // namespace quelmar
