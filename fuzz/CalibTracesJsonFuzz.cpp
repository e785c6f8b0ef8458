// A calibration document (.cal file) as a user may hand it over: any bytes. It may be
// refused with the property tree's errors or the calibration's own QMException;
// otherwise every accepted trace matches its frequency grid, and the document written
// from the record reads back with the same traces.
#include "FuzzSupport.h"
#include "ImpedanceCalibration.h"
#include "QMException.h"

#include <boost/property_tree/exceptions.hpp>

#include <string>
#include <vector>

namespace quelmar {
namespace {

const char* const kDevice = "dev1";

bool tracesMatchTheirGrids(const CalibTraces& record) {
  for (const CalibTrace& t : record.traces) {
    const std::size_t n = t.frequency.size();
    if (n == 0 || t.voltageRanges.empty() || t.currentRanges.empty()) return false;
    const CalibComplexList* lists[] = {&t.shortTrace,      &t.openTrace,     &t.loadTrace,
                                       &t.commonModeTrace, &t.short2PTTrace, &t.load2PTTrace};
    for (const CalibComplexList* list : lists) {
      if (list->size() != n) return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  const std::vector<uint8_t> document(data, data + size);
  CalibTraces record;
  try {
    record.parseCalibTraceJSON(document, kDevice);
  } catch (const QMException&) {
    return 0;  // an INTERNAL document of another device, an unknown input text
  } catch (const boost::property_tree::ptree_error&) {
    return 0;  // not JSON, too deep, beyond the size or value limits, a number that does not convert
  }
  fuzz::require(tracesMatchTheirGrids(record), "an accepted trace does not match its frequency grid");

  std::vector<uint8_t> written;
  record.writeCalibTraceJSON(written);
  std::vector<uint8_t> image;
  record.writeCalibTraceBinary(image);
  fuzz::require(record.traces.empty() == image.empty(), "the image does not follow the traces");

  // The device check sees the written MODE before DEVICE, so the record's own device is
  // the one to load it for.
  CalibTraces again;
  again.parseCalibTraceJSON(written, record.device);
  fuzz::require(again.traces.size() == record.traces.size(), "a written document lost traces when read back");
  return 0;
}
