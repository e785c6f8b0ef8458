/*
 * Runs the device settings commands on the module's worker thread. The constructor registers the
 * parameters and derives the full file path. Each run pass serves requests and then, while the
 * operation is not finished, executes the command once. A scope guard ends the operation even when
 * the command throws, which raises "finished" and the completion count. Results gathered by "read"
 * and "save" stay in m_results until readSpecifics swaps them out. Every failure writes
 * "errortext" and goes through errorOrException, which logs it or throws depending on
 * "throwonerror".
 */
#include "DeviceSettingsSaveImpl.h"

#include "ModuleHelpers.h"
#include "ModuleParamInt.h"
#include "ModuleParamLimits.h"
#include "ModuleParamString.h"
#include "PathLevels.h"
#include "QMClientException.h"
#include "QMException.h"
#include "QMFolder.h"
#include "QMLog.h"
#include "SaveFileBase.h"
#include "SaveHelpers.h"
#include "Settings.h"
#include "SettingsLoad.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/current_function.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quelmar {
namespace impl {

namespace devicesettings {

constexpr int32_t kNoFlags = 0;
// "finished" takes only 0 or 1.
const ModuleParamLimits<int64_t> kFinishedLimits{0, 1, nullptr, nullptr};
// "throwonerror" accepts 0 to 2, but only kLogError and kThrowError have an effect.
const ModuleParamLimits<int64_t> kThrowOnErrorLimits{0, 2, nullptr, nullptr};
constexpr int64_t kLogError = 0;
constexpr int64_t kThrowError = 1;

// Provides the initial value of "path", under the user data directory.
std::string defaultFolder() {
  return makeUserDataPath("DedUzazaz", QMFolder::getQMFolder(QMFolder::UserDataDirectory), "setting");
}

}  // namespace devicesettings

DeviceSettingsSaveImpl::DeviceSettingsSaveImpl(ChildExceptionSlot* exceptionSlot, const std::string& host,
                                               uint16_t port, int apiLevel, const std::string& directory,
                                               const std::string& sessionName)
    : CoreBaseImpl("deviceSettings", exceptionSlot, host, port, apiLevel, directory, sessionName),
      m_folder(devicesettings::defaultFolder()) {
  using devicesettings::kNoFlags;
  // A change of "device" is validated by onChangeDevice, which throws on an ill-formed list.
  makeParam(m_deviceParam, "device", m_device, kNoFlags, [this] { onChangeDevice(); });
  makeUnboundParam(m_finishedParam, "finished", int64_t{0}, devicesettings::kFinishedLimits, PARAM_READONLY);
  // Both "path" and "filename" rebuild m_fullFilePath, so the path always joins the latest folder
  // and name.
  makeParam(m_pathParam, "path", m_folder, kNoFlags, [this] { onChangeFilename(); });
  makeParam(m_filenameParam, "filename", m_fileName, kNoFlags, [this] { onChangeFilename(); });
  // With an empty "command", run does nothing but still ends the operation.
  makeParam(m_commandParam, "command", m_command, std::string(), kNoFlags);
  // The default is 1, so errors throw unless the user chooses logging.
  makeUnboundParam(m_throwOnErrorParam, "throwonerror", int64_t{1}, devicesettings::kThrowOnErrorLimits, kNoFlags);
  makeUnboundParam(m_errorTextParam, "errortext", std::string(), PARAM_READONLY);
  // Computing the path here makes m_fullFilePath valid before either parameter is ever set.
  onChangeFilename();
}

DeviceSettingsSaveImpl::~DeviceSettingsSaveImpl() = default;

void DeviceSettingsSaveImpl::onThreadStart() { trySetPriorityOfCurrentThread(PriorityNormal); }

bool DeviceSettingsSaveImpl::hasNewData(uint64_t& lastTimestamp) {
  // The count rises once per endOfOperation, so a caller sees new data once per completed command.
  return checkTimestampChange(lastTimestamp, m_completedCount.load());
}

void DeviceSettingsSaveImpl::readSpecifics(CoreNodeTree& result) {
  // endOfOperation sets the flag under this mutex, and no command runs while it is set.
  std::lock_guard<std::mutex> lock(errorMutex());
  if (!finished()) return;
  result.clear();
  // Clearing result and then swapping leaves m_results empty, so a second read before the next
  // command returns an empty tree.
  result.swap(m_results);
}

void DeviceSettingsSaveImpl::resetState() {
  bool empty = false;
  {
    // The device value is copied under the parameter mutex, and the exception is thrown only after
    // that lock is released.
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    empty = m_deviceParam->value.empty();
  }
  if (empty) {
    throwApiException(QMAPIException("Device has not been set. The parameter " + m_deviceParam->path +
                                     " must be set to a device ID in order for the device settings module to work."),
                      BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
  m_finishedParam->set(int64_t{0});
}

void DeviceSettingsSaveImpl::onChangeDevice() {
  if (!isDeviceIdList(m_device)) {
    throwApiException(QMAPIException("One or more device serials in device list '" + m_device + "' is ill formed"),
                      BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
}

// Folder "/data" and filename "mine" give the cleaned name of "mine.xml" under "/data".
void DeviceSettingsSaveImpl::onChangeFilename() {
  // The name is cleaned as save names are: an encoded "../" must not lead out of the folder.
  m_fullFilePath = (std::filesystem::path(m_folder) / cleanSaveName(m_fileName + ".xml")).string();
}

std::vector<std::string> DeviceSettingsSaveImpl::deviceIds() const {
  std::vector<std::string> ids;
  // "dev1, dev2" splits at the comma into two ids, and each is then trimmed of surrounding spaces.
  splitTextAtAnyOf(ids, lowerCasePath(m_device), ",", true);
  for (std::string& id : ids) boost::algorithm::trim(id);
  return ids;
}

void DeviceSettingsSaveImpl::run() {
  handleRequests();
  if (!finished()) {
    // Even when a command throws with throwonerror 1, the guard still marks the operation
    // finished. Without it, run would repeat the command on every pass.
    ScopeGuard end([this] { endOfOperation(); });
    const std::vector<std::string> ids = deviceIds();
    if (m_command == "read") {
      readSettings(ids);
    } else if (m_command == "save") {
      saveSettings(ids);
    } else if (m_command == "load") {
      loadSettings(ids);
    } else if (!m_command.empty()) {
      reportUnknownCommand();
    }
  }
  // The 10 ms sleep keeps an idle module from spinning.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void DeviceSettingsSaveImpl::endOfOperation() {
  // The error mutex makes the finished flag and the completion count change together, as
  // readSpecifics expects.
  std::lock_guard<std::mutex> lock(errorMutex());
  setFinished(true);
  m_completedCount.fetch_add(1);
  m_finishedParam->set(int64_t{1});
}

void DeviceSettingsSaveImpl::readSettings(const std::vector<std::string>& ids) {
  try {
    // The interrupt flag is checked only after each device, so the first device is always read.
    // Each read adds to m_results.
    for (const std::string& id : ids) {
      QM_LOG(logging::status) << "Getting device settings of /" << id;
      readDeviceSettings(connection(), m_results, id);
      setErrorText("");
      if (interruptFlag().load()) break;
    }
  } catch (const QMException& e) {
    reportError("Error during device settings read-out", e);
  }
}

void DeviceSettingsSaveImpl::saveSettings(const std::vector<std::string>& ids) {
  try {
    boost::property_tree::ptree tree;
    // The existing file is read first, so the settings it holds apart from device settings survive
    // the save.
    readSettingsFile(tree, m_fullFilePath);
    const bool hasSettings = tree.find("settings") != tree.not_found();
    // A non-empty tree with neither "settings" nor "deviceSettings" at the top is refused, and the
    // file is left unwritten.
    if (!tree.empty() && !hasSettings && tree.find("deviceSettings") == tree.not_found()) {
      const std::string text = "Settings file " + m_fullFilePath + " is an old format file containing only ui settings.";
      setErrorText(text);
      errorOrException(text);
      return;
    }
    // Old device entries are removed so that each device saved below appears once.
    removeDeviceSettings(hasSettings ? tree.get_child("settings") : tree);
    for (const std::string& id : ids) {
      // An interrupted save still writes the file with the devices finished so far.
      if (interruptFlag().load()) {
        QM_LOG(logging::warning) << "Saving of settings interrupted";
        break;
      }
      readDeviceSettings(connection(), m_results, id);
      boost::property_tree::ptree& settings = addSettingsHeader(tree, kSettingsRevision);
      boost::property_tree::ptree& element = settings.add("deviceSettings", "");
      const std::string deviceType = readDeviceTypeText(connection(), id);
      writeDeviceHeader(element, readDeviceOptions(connection(), id), deviceType, id);
      nodeTreeToPtree(element, m_results, id);
    }
    // The file is written once, after every device.
    ptreeToFile(tree, m_fullFilePath);
    setErrorText("");
  } catch (const QMException& e) {
    // Separate catches only choose the message, and reportError formats QMException reports fully.
    reportError("Error during saving of settings", e);
  } catch (const std::exception& e) {
    reportError("Error saving settings", e);
  }
}

void DeviceSettingsSaveImpl::loadSettings(const std::vector<std::string>& ids) {
  try {
    std::error_code unused;
    // The error_code overload makes a status failure count as a missing file instead of throwing.
    if (!std::filesystem::exists(std::filesystem::status(m_fullFilePath, unused))) {
      const std::string text = "Settings file " + m_fullFilePath + " does not exist.";
      setErrorText(text);
      errorOrException(text);
      return;
    }
    boost::property_tree::ptree tree;
    readSettingsXml(m_fullFilePath, tree);
    // A single device is matched by device type, so a file saved from another device of the same
    // type applies to it.
    if (ids.size() == 1) {
      const std::string& id = ids.front();
      const auto* element = findDeviceSettings(tree, "deviceSettings", "deviceType", readDeviceTypeText(connection(), id));
      if (element == nullptr) {
        const std::string text =
            "Settings file " + m_fullFilePath + " does not contain suitable device settings for device " + id;
        setErrorText(text);
        errorOrException(text);
        return;
      }
      applyDeviceSettings(connection(), *element, id);
      setErrorText("");
      return;
    }
    // With several devices each one is matched by serial. A missing one is reported, and the loop
    // moves on to the next.
    for (const std::string& id : ids) {
      if (interruptFlag().load()) return;
      const auto* element = findDeviceSettings(tree, "deviceSettings", "deviceSerial", id);
      if (element == nullptr) {
        const std::string text = "Settings file " + m_fullFilePath + " does not contain device settings for device " + id;
        setErrorText(text);
        errorOrException(text);
        continue;
      }
      applyDeviceSettings(connection(), *element, id);
      setErrorText("");
    }
  } catch (const QMException& e) {
    reportError("Error during loading of settings", e);
  } catch (const std::exception& e) {
    reportError("Error loading settings", e);
  }
}

void DeviceSettingsSaveImpl::reportUnknownCommand() {
  // A misspelt command ("sav", "Save") would otherwise end as if it had done its work.
  const std::string text = "Unknown device settings command '" + m_command +
                           "': the commands are \"read\", \"save\" and \"load\". Nothing was done.";
  setErrorText(text);
  errorOrException(text);
}

void DeviceSettingsSaveImpl::setErrorText(const std::string& text) { m_errorTextParam->set(text); }

void DeviceSettingsSaveImpl::reportError(const std::string& message, const std::exception& error) {
  const auto* qmError = dynamic_cast<const QMException*>(&error);
  // The reason stands on a line of its own after the message, so a user who does not read the log or
  // runs without exceptions still learns what went wrong (a full disk, a damaged file).
  std::string reason = qmError != nullptr ? qmError->message() : std::string(error.what());
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  // Message "Error saving settings" and reason "disk full\n" give the error text "Error saving
  // settings.\ndisk full".
  setErrorText(reason.empty() ? message + "." : message + ".\n" + reason);
  // The log or exception receives the full report; for a QMException that is
  // formatExceptionReport, not just the message.
  errorOrException(message + ": " + (qmError != nullptr ? formatExceptionReport(*qmError) : error.what()));
}

void DeviceSettingsSaveImpl::errorOrException(const std::string& text) {
  int64_t mode = devicesettings::kLogError;
  {
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    // The mode is copied under the parameter mutex so that it can be changed concurrently from the
    // API side. Only 0 logs and only 1 throws.
    mode = m_throwOnErrorParam->value;
  }
  if (mode == devicesettings::kLogError) {
    QM_LOG(logging::error) << text;
  } else if (mode == devicesettings::kThrowError) {
    throwApiException(QMAPIException(text), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
  }
}

}  // namespace impl
}  // namespace quelmar
