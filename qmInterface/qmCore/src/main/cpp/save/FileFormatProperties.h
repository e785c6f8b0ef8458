#pragma once
// The save-format record that travels with every save job of a module.
#include <cstdint>
#include <string>
#include <utility>

namespace quelmar {

/// The values of save/fileformat.
enum SaveFileFormat : int32_t {
  kSaveFormatMat = 0,
  kSaveFormatCsv = 1,
  kSaveFormatZView = 2,
  kSaveFormatSxm = 3,
  kSaveFormatHdf5 = 4,
};

struct FileFormatProperties {
  FileFormatProperties() = default;
  /// The two trailing integers start at 0.
  FileFormatProperties(int32_t fileFormat, std::string csvSeparator, std::string csvLocale, std::string saveDirectory)
      : fileFormat(fileFormat),
        csvSeparator(std::move(csvSeparator)),
        csvLocale(std::move(csvLocale)),
        saveDirectory(std::move(saveDirectory)) {}

  int32_t fileFormat = kSaveFormatMat;  ///< a SaveFileFormat
  std::string csvSeparator;
  std::string csvLocale;
  std::string saveDirectory;
  int32_t saveMode = 0;     ///< 0 and 1 regular saves, 2 and 3 autosave modes
  int32_t hdf5NewFile = 0;  ///< handed to the HDF5 writer
};

}  // namespace quelmar
