#pragma once
// The seam between the save dispatcher and the writers of the MAT, ZView, SXM and
// HDF5 formats, which live in components of their own (matfile, zviewfile, sxmfile,
// hdf5save). A writer's failure reaches the dispatcher, which logs it.
#include "CoreNodeTree.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quelmar {

/// What a format writer is given for one save (all of it valid for the call only).
struct SaveFormatRequest {
  const CoreNodeTree& tree;
  std::string baseFolder;  ///< save directory / session folder
  std::string fileName;    ///< cleaned save name (with "_autosave" in the autosave modes)
  uint64_t seriesIndex;
  bool overwrite;  ///< autosave modes: truncate instead of append
  int32_t hdf5NewFile;
  std::string moduleName;
  std::string deviceType;
};

/// Writes one save in one format; failures throw.
using SaveFormatWriter = std::function<void(const SaveFormatRequest&)>;

/// One writer per format that is not CSV.
struct SaveFormatWriters {
  SaveFormatWriter mat;
  SaveFormatWriter zview;
  SaveFormatWriter sxm;
  SaveFormatWriter hdf5;
};

/// The writers of this build.
SaveFormatWriters defaultSaveFormatWriters();

}  // namespace quelmar
