#include "SaveFormatWriters.h"

#include "MATFileWriter.h"
#include "QMException.h"
#include "SxmSaver.h"
#include "WriteNodeToHDF5.h"

namespace quelmar {

namespace {
SaveFormatWriter unavailable(int32_t format, const std::string& name) {
  return [format, name](const SaveFormatRequest& request) {
    QM_THROW(QMException("Saving in file format " + std::to_string(format) + " (" + name +
                         ") is not available in this build; nothing was written for " + request.fileName + "."));
  };
}
}  // namespace

SaveFormatWriters defaultSaveFormatWriters() {
  SaveFormatWriters writers;
  // The MAT save context of the dispatcher: one writer per save, as the series number
  // and not the file counter tells the saves apart.
  writers.mat = [](const SaveFormatRequest& request) {
    MATFileWriter(request.baseFolder, request.fileName, request.seriesIndex).save(request.tree);
  };
  writers.zview = unavailable(2, "ZView");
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
