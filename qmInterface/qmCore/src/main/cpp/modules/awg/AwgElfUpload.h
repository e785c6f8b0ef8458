#pragma once
// The checks and sums of the ELF upload that need no module: the image's checksum, its
// version record, the device's memory and bitstream revision, and the wait for the
// device to take the image.
#include "DeviceFamily.h"
#include "ModuleHelpers.h"
#include "Placeholders.h"
#include "QMException.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

class ElfReader;

namespace impl {
namespace awg_upload {

/// Where the upload's failures say they come from.
constexpr const char* kUploadFunction = "bool quelmar::impl::AwgModuleImpl::uploadElf()";
constexpr const char* kUploadFile = "qmInterface/qmCore/src/main/cpp/AwgModuleImpl";

/// CRC-16/CCITT-FALSE (polynomial 0x1021, most significant bit first, no reflection, no
/// final XOR) of size bytes, continuing from remainder (0xFFFF for a new sum).
uint16_t crc16(uint16_t remainder, const uint8_t* bytes, std::size_t size);

/// Bytes as little-endian 32-bit words; 1 to 3 bytes after the last whole word are
/// ignored.
std::vector<uint32_t> littleEndianWords(const std::vector<uint8_t>& bytes);

/// The data of the reader's section as littleEndianWords. Throws ElfException when
/// there is no such section.
std::vector<uint32_t> readSectionWords(const ElfReader& reader, const std::string& section);

/// The minimum bitstream revision a version record asks for: its word 2 when the
/// record is exactly four words with word 2 set and word 3 zero; otherwise 0 (none).
uint32_t minimumRevision(const std::vector<uint32_t>& versionRecord);

/// Bytes of program memory of a device: 2^28, or 2^31 for a TORVA device whose option
/// list holds the line "ME"; 0 for a family without a known memory.
uint64_t deviceMemoryLimit(int32_t deviceFamily, const std::string& options);

/// The device's bitstream revision (low 32 bits of its node): "system/fpgarevision" for
/// VRZ, "system/slaverevision" for TORVA; 0, without asking, for any other family.
/// Connection offers int64_t getInt(path).
template <class Connection>
uint32_t readDeviceRevision(Connection& connection, const std::string& device, int32_t deviceFamily) {
  const char* pathTemplate = nullptr;
  if (deviceFamily == VRZ) {
    pathTemplate = "/$device$/system/fpgarevision";
  } else if (deviceFamily == TORVA) {
    pathTemplate = "/$device$/system/slaverevision";
  } else {
    return 0;
  }
  return static_cast<uint32_t>(
      connection.getInt(substitutePlaceholders(makePathPlaceholder("device", device), pathTemplate)));
}

/// The module progress while target k of n waits for its device at percent: the
/// device's share (k + percent / 100) / n (n taken as 1 when 0), never below the
/// current value, kept within 0 and 0.98.
double deviceWaitProgress(double current, uint64_t target, uint64_t targetCount, double percent);

/// Unchanged progress reads in a row after which the device counts as stuck.
constexpr int kUnchangedReadsLimit = 101;

/// Reads the device's progress in percent (readPercent) until it reaches 100. After
/// every read but the first, afterRead(percent) runs (it updates the module progress,
/// may end the wait by throwing, and pauses). A value unchanged for kUnchangedReadsLimit
/// reads in a row throws QMException "Timeout during ELF file download to device.".
template <class ReadPercent, class AfterRead>
void waitForDevice(ReadPercent readPercent, AfterRead afterRead) {
  double previous = readPercent();
  int unchanged = 0;
  while (previous < 100.0) {
    const double percent = readPercent();
    if (percent == previous) {
      if (++unchanged >= kUnchangedReadsLimit) {
        throwQMException(QMException("Timeout during ELF file download to device."), kUploadFunction,
                         kUploadFile, __LINE__);
      }
    } else {
      previous = percent;
      unchanged = 0;
    }
    afterRead(percent);
  }
}

}  // namespace awg_upload
}  // namespace impl
}  // namespace quelmar
