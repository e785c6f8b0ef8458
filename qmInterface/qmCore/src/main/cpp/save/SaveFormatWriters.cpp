#include "SaveFormatWriters.h"

#include "MATFileWriter.h"
#include "SxmSaver.h"
#include "WriteNodeToHDF5.h"
#include "ZViewSaver.h"

namespace quelmar {

SaveFormatWriters defaultSaveFormatWriters() {
  SaveFormatWriters writers;
  // The MAT save context of the dispatcher: one writer per save, as the series number
  // and not the file counter tells the saves apart.
  writers.mat = [](const SaveFormatRequest& request) {
    MATFileWriter(request.baseFolder, request.fileName, request.seriesIndex).save(request.tree);
  };
  // ZView files are replaced, not appended to, whatever the save mode: a second header
  // block after the rows of an earlier save would not be read as one measurement.
  writers.zview = [](const SaveFormatRequest& request) {
    ZViewSaver(request.baseFolder, request.fileName, request.seriesIndex).write(request.tree);
  };
  // Always replacing: an SXM file holds one header and one image, so a save that reuses
  // its series index must not append to the files of the earlier one.
  writers.sxm = [](const SaveFormatRequest& request) {
    SxmSaver(request.baseFolder, request.fileName, request.seriesIndex).write(request.tree);
  };
  // An autosave continues the file of its series rather than truncating it.
  writers.hdf5 = [](const SaveFormatRequest& request) {
    WriteNodeToHDF5(request.baseFolder, request.fileName, request.seriesIndex, request.moduleName, request.deviceType,
                    request.overwrite ? 1 : 0, request.hdf5NewFile)
        .write(request.tree);
  };
  return writers;
}

}  // namespace quelmar
