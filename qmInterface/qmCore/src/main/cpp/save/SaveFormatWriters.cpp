#include "SaveFormatWriters.h"

#include "MATFileWriter.h"
#include "QMException.h"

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
  writers.sxm = unavailable(3, "SXM");
  writers.hdf5 = unavailable(4, "HDF5");
  return writers;
}

}  // namespace quelmar
