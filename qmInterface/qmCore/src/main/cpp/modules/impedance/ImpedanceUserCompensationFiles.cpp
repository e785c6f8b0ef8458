// User compensations as .cal files: the device's own document copied into a file byte
// for byte, and such a file sent back to the device as a binary image.
#include "ImpedanceModuleImpl.h"

#include "CoreConnection.h"
#include "FileNameText.h"
#include "FileOpen.h"
#include "FileWriter.h"
#include "HtmlEntities.h"
#include "ImpedanceCalibration.h"
#include "InputFile.h"
#include "QMEvent.h"
#include "QMException.h"
#include "QMLog.h"
#include "XmlText.h"

#include <boost/filesystem.hpp>

#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

namespace quelmar {
namespace impl {

namespace {

const char* const kUserDataNode = "/$device$/system/impedance/calib/user/data";
constexpr uint32_t kUserDataPollMs = 500;
const char* const kCalExtension = ".cal";

// Unsubscribes the user document on every way out of a save, so that a failed read
// does not leave the connection queueing blocks nobody polls.
class UserDataSubscription {
 public:
  UserDataSubscription(CoreConnection& connection, std::string path)
      : m_connection(connection), m_path(std::move(path)) {
    m_connection.subscribe(m_path);
  }
  ~UserDataSubscription() {
    try {
      m_connection.unsubscribe(m_path);
    } catch (const std::exception& e) {
      QM_LOG(logging::warning) << "Impedance module: unsubscribing " << m_path << " failed: " << e.what();
    }
  }
  UserDataSubscription(const UserDataSubscription&) = delete;
  UserDataSubscription& operator=(const UserDataSubscription&) = delete;

 private:
  CoreConnection& m_connection;
  std::string m_path;
};

// Appends the bytes of one block of the user document. False for anything that is not
// the next block of a uint8 vector, or whose declared sizes disagree with the bytes
// that came: a broken document must not be written as if it were whole.
bool appendUserDataBlock(const QMEvent& event, std::vector<uint8_t>& document, bool& complete) {
  if (event.valueType != QM_VALUE_VECTOR_DATA || event.dataSize < kEventVectorPayloadOffset) return false;
  EventVectorBlock block;
  std::memcpy(&block, event.data, sizeof(block));
  if (block.elementType != QM_VECTOR_UINT8) return false;
  if (block.blockElements > event.dataSize - kEventVectorPayloadOffset) return false;
  if (block.blockOffset != document.size() || block.blockOffset > block.totalElements ||
      block.blockElements > block.totalElements - block.blockOffset) {
    return false;
  }
  const uint8_t* payload = event.data + kEventVectorPayloadOffset;
  document.insert(document.end(), payload, payload + block.blockElements);
  complete = block.blockOffset + block.blockElements >= block.totalElements;
  return true;
}

// True when the relative file name stays inside its folder (no root, no "..").
bool staysInFolder(const boost::filesystem::path& name) {
  if (name.has_root_path()) return false;
  for (const auto& element : name) {
    if (element == "..") return false;
  }
  return true;
}

}  // namespace

bool ImpedanceModuleImpl::saveUserCompensation() {
  status.messages.clear();
  auto report = [this](logging::severity_level severity, int32_t level, const std::string& text) {
    QM_LOG(severity) << htmlEntitiesToText(text);
    appendMessage(status.messages, level, text);
  };

  if (connection().getInt(devicePath("/$device$/system/impedance/calib/user/valid")) == 0) {
    report(logging::status, kImpedanceError, "No valid user compensation found.");
    return false;
  }

  std::vector<uint8_t> document;
  std::string name;
  boost::filesystem::path filePath;
  {
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    const std::string folder = pathParam->value;
    name = filenameParam->value;
    if (name.empty()) {
      report(logging::status, kImpedanceError, "Filename cannot be empty. Will not save user compensation.");
      return false;
    }
    name += kCalExtension;
    escapeXml(name);
    // Without separators the name cannot lead out of the folder.
    stripPathSeparators(name);
    filePath = boost::filesystem::path(folder) / name;

    UserDataSubscription subscription(connection(), devicePath(kUserDataNode));
    connection().getAsEvent(devicePath(kUserDataNode));
    std::shared_ptr<QMEvent> event = makeEmptyEvent();
    bool complete = false;
    while (!complete) {
      connection().pollRawEvent(*event, kUserDataPollMs);
      if (!appendUserDataBlock(*event, document, complete)) {
        report(logging::error, kImpedanceError, "Cannot read compensation data. Failed to save compensation data.");
        return false;
      }
    }
  }

  try {
    // A full disk or a lost folder leaves the earlier file of that name as it was.
    writeWholeFile(filePath.string(), [&document](std::ostream& file) {
      file.write(reinterpret_cast<const char*>(document.data()), static_cast<std::streamsize>(document.size()));
    });
  } catch (const QMFileWriteException& e) {
    report(logging::error, kImpedanceError,
           textWithReason("Cannot open file " + name + ". Failed to save compensation data.", e.reason()));
    return false;
  }
  report(logging::status, kImpedanceInfo, "Successfully saved user compensation as '" + name + "'.");
  return true;
}

bool ImpedanceModuleImpl::loadUserCompensation() {
  status.messages.clear();
  auto report = [this](logging::severity_level severity, int32_t level, const std::string& text) {
    QM_LOG(severity) << htmlEntitiesToText(text);
    appendMessage(status.messages, level, text);
  };

  std::string folder;
  std::string name;
  {
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    folder = pathParam->value;
    name = filenameParam->value;
  }
  if (name.empty()) {
    report(logging::status, kImpedanceError, "Please choose a file to load a user compensation.");
    return false;
  }
  // A name with folders in it is allowed, it names a file below the folder; one that
  // climbs out of the folder or starts at a root is not.
  name += kCalExtension;
  if (!staysInFolder(boost::filesystem::path(name))) {
    report(logging::error, kImpedanceError, "File '" + name + "' is not inside the folder '" + folder + "'.");
    return false;
  }
  const boost::filesystem::path filePath = boost::filesystem::path(folder) / name;
  if (!boost::filesystem::exists(filePath)) {
    report(logging::status, kImpedanceError, "File '" + name + "' does not exist.");
    return false;
  }
  // A FIFO in the file's place is refused, not waited on: the module's thread must go on.
  InputFile file(filePath.string());
  if (!file.is_open()) {
    report(logging::error, kImpedanceError, textWithReason("Cannot open file '" + name + "'.", file.failure()));
    return false;
  }
  std::vector<uint8_t> json;
  const std::string tooLarge = readFileUpTo(file, kMaxCalibrationDocumentBytes, json);
  if (!tooLarge.empty()) {
    report(logging::error, kImpedanceError,
           "File '" + name + "' is " + tooLarge + " bytes, above the limit of " +
               std::to_string(kMaxCalibrationDocumentBytes) + " bytes for compensation files.");
    return false;
  }
  file.close();

  // The module's own calibration stays as it is: the file goes to the device only.
  CalibTraces loaded;
  loaded.parseCalibTraceJSON(json, device, filePath.string());
  std::vector<uint8_t> image;
  loaded.writeCalibTraceBinary(image);
  if (!image.empty() && writeCalibrationToServer(image)) {
    report(logging::status, kImpedanceInfo, "Successfully loaded user compensation '" + name + "'.");
    connection().setInt(devicePath("/$device$/system/impedance/calib/internal/store"), 1);
    return true;
  }
  report(logging::error, kImpedanceError,
         "Failed to load user compensation '" + name +
             "'. \nPlease make sure you are using an original compensation file.");
  return false;
}

}  // namespace impl
}  // namespace quelmar
