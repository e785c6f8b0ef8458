// The ELF upload of the AWG module: each compiled image checked against its device,
// sent as one vector with its checksum, and followed until the device has taken it.
#include "AwgElfUpload.h"

#include "AwgCallbacks.h"
#include "AwgDataFolders.h"
#include "AwgModuleImpl.h"
#include "CoreConnection.h"
#include "ElfReader.h"
#include "FileOpen.h"
#include "InputFile.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <mutex>
#include <thread>

namespace quelmar {
namespace impl {

namespace awg_upload_module_detail {

constexpr auto kDevicePollInterval = std::chrono::milliseconds(50);

std::string targetPath(const std::string& device, uint64_t index, const std::string& pathTemplate) {
  PlaceholderList variables = makePathPlaceholder("device", device);
  setTemplateVariable(variables, "index", index);
  return substitutePlaceholders(variables, pathTemplate);
}

[[noreturn]] void fail(const std::string& message, int line) {
  throwQMException(QMException(message), awg_upload::kUploadFunction, awg_upload::kUploadFile, line);
}

[[noreturn]] void refuse(const std::string& message, int line) {
  throwApiException(QMAPIException(message), awg_upload::kUploadFunction, awg_upload::kUploadFile, line);
}

/// The line in front of the text's last line; empty when there is none.
std::string lineBeforeLast(const std::string& text) {
  const std::size_t last = text.rfind('\n');
  if (last == std::string::npos) return std::string();
  const std::size_t before = last == 0 ? std::string::npos : text.rfind('\n', last - 1);
  const std::size_t begin = before == std::string::npos ? 0 : before + 1;
  return text.substr(begin, last - begin);
}

}  // namespace awg_upload_module_detail

bool AwgModuleImpl::uploadElf() {
  namespace detail = awg_upload_module_detail;
  try {
    if (m_device.empty() && m_targets.groupDevices.empty()) detail::refuse("Device name/group missing.", __LINE__);
    if (m_elfFile.empty()) detail::refuse("ELF file name missing.", __LINE__);
    if (!updateChannelGrouping(false)) {
      m_elfStatusParam->set(int64_t{1});
      return false;
    }
    m_elfStatusParam->set(int64_t{2});
    m_progressParam->set(0.0);
    // A usable grouping gives lists of the core count's length.
    const uint64_t targetCount = std::min<uint64_t>(
        m_targets.coreCount, std::min(m_targets.coreDevices.size(), m_targets.coreIndices.size()));
    for (uint64_t target = 0; target < targetCount; ++target) {
      if (!uploadElfTarget(target, targetCount)) return false;
    }
    m_elfStatusParam->set(int64_t{0});
    m_progressParam->set(1.0);
    return true;
  } catch (const QMInterruptException& e) {
    appendStatus("Elf upload interrupted.");
    m_elfStatusParam->set(int64_t{1});
    QM_LOG(logging::error) << "AWG module: elf upload interrupted. " << e.what();
  } catch (const QMException& e) {
    // The reason follows on a line of its own: "failed" alone leaves the user guessing.
    appendStatus("Elf upload failed.");
    // A refusal that said why on the line before is not repeated.
    if (detail::lineBeforeLast(m_statusText.str()) != e.message()) appendReason(e.message());
    m_elfStatusParam->set(int64_t{1});
    QM_LOG(logging::error) << "AWG module: elf upload failed. " << e.what();
  } catch (const std::exception& e) {
    // The image reader's own exceptions (a missing, damaged or foreign file) end here.
    appendStatus("Elf upload failed.");
    appendReason(e.what());
    m_elfStatusParam->set(int64_t{1});
    QM_LOG(logging::warning) << "AWG module: elf upload failed. " << e.what();
  } catch (...) {
    appendStatus("Elf upload failed.");
    m_elfStatusParam->set(int64_t{1});
    QM_LOG(logging::warning) << "AWG module: elf upload failed.";
  }
  return false;
}

bool AwgModuleImpl::uploadElfTarget(uint64_t target, uint64_t targetCount) {
  namespace upload = awg_upload;
  namespace detail = awg_upload_module_detail;
  const std::string& device = m_targets.coreDevices[target];
  const uint64_t core = m_targets.coreIndices[target];
  // The name the compile step wrote: a file system join would read an elf/file that
  // starts with "/" from the root instead.
  const std::string imagePath = joinAwgPath(awgElfFolder(directory()), awgElfFileName(m_elfFile, target, targetCount));

  {
    const ElfReader reader(imagePath);
    const uint32_t minimum = upload::minimumRevision(upload::readSectionWords(reader, ".version_bin"));
    if (minimum != 0) {
      const uint32_t deviceRevision = upload::readDeviceRevision(connection(), device, m_deviceFamily);
      QM_LOG(logging::status) << "ELF minimum bitstream revision: " << minimum;
      QM_LOG(logging::status) << "Device bitstream revision: " << deviceRevision;
      if (deviceRevision == 0) {
        QM_LOG(logging::warning) << "Skipping ELF file revision check due to missing device bitstream revision";
      } else if (minimum > deviceRevision) {
        const std::string text = "Cannot upload ELF file " + imagePath + " compiled for min. bitstream revision " +
                                 std::to_string(minimum) + " to device with bitstream revision " +
                                 std::to_string(deviceRevision);
        appendStatus(text);
        detail::refuse(text, __LINE__);
      }
    } else {
      QM_LOG(logging::warning) << "No bitstream revision found in ELF file " << std::quoted(imagePath, '"', '&');
    }
  }

  // Opened again, without waiting: a FIFO put in the image's place is refused.
  InputFile file(imagePath);
  if (!file.is_open()) {
    detail::refuse(textWithReason("Cannot open ELF file '" + m_elfFile + "'.", file.failure()), __LINE__);
  }
  const std::string description =
      targetCount >= 2 ? device + ", core " + std::to_string(core) : device;
  appendStatus("Uploading ELF file to device " + description);
  QM_LOG(logging::status) << "Uploading ELF file " << imagePath << " to device " << description;

  const uint64_t size = file.size();
  if (size % 4 != 0) detail::fail("File length does not match data type border.", __LINE__);
  std::string options;
  if (m_deviceFamily == TORVA) {
    connection().getString(detail::targetPath(device, core, "/$device$/features/options"), options);
  }
  const uint64_t limit = upload::deviceMemoryLimit(m_deviceFamily, options);
  if (limit == 0) detail::fail("Unknown device family.", __LINE__);
  if (size > limit) {
    m_elfStatusParam->set(int64_t{1});
    appendStatus("Error: ELF file too big for device memory.");
    return false;
  }

  uint16_t crc = 0;
  {
    // Bounded by the device memory checked above.
    std::vector<uint8_t> image(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(file.gcount()) < size) detail::fail("Failed to read ELF file.", __LINE__);
    file.close();
    crc = upload::crc16(0xFFFF, image.data(), image.size());

    // The connection keeps weak references only: these two end with this block, so no
    // later request reaches them, also when the transfer throws.
    auto cancel = std::make_shared<ElfUploadCancelCallback>(interruptFlag());
    auto progress = std::make_shared<ElfUploadProgressCallback>(m_progressParam, targetCount, target);
    connection().setCancelCallback(cancel);
    connection().setProgressCallback(progress);
    connection().setVector(detail::targetPath(device, core, "/$device$/awgs/$index$/elf/data"), image.data(),
                           QM_VECTOR_UINT32, image.size() / 4);
  }

  const std::string progressPath = detail::targetPath(device, core, "/$device$/awgs/$index$/elf/progress");
  upload::waitForDevice([&] { return connection().getDouble(progressPath); },
                        [&](double percent) {
                          double current = 0.0;
                          {
                            std::lock_guard<std::recursive_mutex> lock(paramMutex());
                            current = m_progressParam->value;
                          }
                          m_progressParam->set(upload::deviceWaitProgress(current, target, targetCount, percent));
                          if (interruptFlag().load(std::memory_order_relaxed)) {
                            throwInterruptException(QMInterruptException("File upload interrupted."),
                                                    upload::kUploadFunction, upload::kUploadFile, __LINE__);
                          }
                          std::this_thread::sleep_for(detail::kDevicePollInterval);
                        });

  m_elfChecksumParam->set(static_cast<int64_t>(crc));
  appendStatus("File successfully uploaded");
  char crcText[8];
  std::snprintf(crcText, sizeof(crcText), "0x%04x", static_cast<unsigned>(crc));
  QM_LOG(logging::status) << "Pattern upload successful with CRC " << crcText;
  return true;
}

}  // namespace impl
}  // namespace quelmar
