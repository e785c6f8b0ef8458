// The AWG module's parameter table, its data folders, the status text and the worker
// loop that runs the compile and upload the trigger parameters ask for.
#include "AwgModuleImpl.h"

#include "AwgDataFolders.h"
#include "ModuleParamDouble.h"
#include "ModuleParamInt.h"
#include "ModuleParamLimits.h"
#include "ModuleParamString.h"
#include "QMLog.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quelmar {
namespace impl {

namespace awg_module_detail {

namespace fs = std::filesystem;

constexpr int32_t kNoFlags = 0;
const ModuleParamLimits<int64_t> kAnyInt{};
// Range 0 to 1, used by the trigger and on/off parameters declared below.
const ModuleParamLimits<int64_t> kBool{0, 1, nullptr, nullptr};
const ModuleParamLimits<double> kAnyDouble{};

// Values of m_pendingAction. The change handlers set them, the last one to fire decides, and run
// resets the value to kNoAction after acting.
constexpr int32_t kNoAction = 0;
constexpr int32_t kUploadAction = 1;
constexpr int32_t kCompileAction = 2;

constexpr auto kIdlePause = std::chrono::milliseconds(100);
// Each status line holds the worker for a moment, so that a client polling the status
// text sees the lines of a fast compile one by one.
constexpr auto kStatusLinePause = std::chrono::milliseconds(100);

// True for the cache's two index files and for names that start with "csv" and end with ".wave"
// with at least one character between. "csv.wave" itself is kept; "csvA.wave" is removed.
bool isWaveCacheFile(const std::string& name) {
  static const std::string prefix = "csv";
  static const std::string suffix = ".wave";
  if (name == "index" || name == "index.new") return true;
  return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Empties the waveform cache of what the compiler put there. Only the cache's own files
// go: the folder follows the module's directory, and a directory set by mistake to a
// folder of the user's must not lose anything else. Folders are never removed.
void clearWaveCache(const std::string& folder) {
  // A cache folder that does not exist yet, as on a first start, leaves nothing to clear.
  if (!fs::is_directory(folder)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    // Subfolders are skipped. A symbolic link is judged by its own status, so a matching link is
    // removed as a link and its target is left alone.
    if (fs::is_directory(entry.symlink_status())) continue;
    if (isWaveCacheFile(entry.path().filename().string())) fs::remove(entry.path());
  }
}

}  // namespace awg_module_detail

AwgModuleImpl::AwgModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port,
                             int apiLevel, const std::string& directory, const std::string& sessionName)
    : CoreBaseImpl("awgModule", exceptionSlot, host, port, apiLevel, directory, sessionName) {
  declareParameters();
  prepareDataFolders();
}

AwgModuleImpl::~AwgModuleImpl() = default;

void AwgModuleImpl::declareParameters() {
  namespace d = awg_module_detail;
  // Each makeParam binds a module parameter to a member and, where given, to a change handler. The
  // handlers only reset the status and record a pending action; run carries the action out on the
  // worker.
  makeParam(m_sourceFileParam, "compiler/sourcefile", m_sourceFile, std::string(), d::kNoFlags);
  makeParam(m_sourceStringParam, "compiler/sourcestring", m_sourceString, d::kNoFlags,
            [this] { onSourceStringChanged(); });
  makeParam(m_waveformsParam, "compiler/waveforms", m_waveforms, std::string(), d::kNoFlags);
  makeUnboundParam(m_statusStringParam, "compiler/statusstring", std::string(), PARAM_READONLY);
  makeUnboundParam(m_compilerStatusParam, "compiler/status", int64_t{-1}, d::kAnyInt, PARAM_READONLY);
  makeParam(m_compileStartParam, "compiler/start", m_compileStart, int64_t{0}, d::kBool, d::kNoFlags,
            [this] { onCompileStartChanged(); });
  // Defaults to 1, so a successful compile is followed by an upload unless the client sets this to
  // 0.
  makeParam(m_uploadParam, "compiler/upload", m_uploadAfterCompile, int64_t{1}, d::kBool, d::kNoFlags);
  makeParam(m_deviceParam, "device", m_device, d::kNoFlags, [this] { onDeviceChanged(); });
  // A change to either device or index runs the same handler, onDeviceChanged.
  makeParam(m_indexParam, "index", m_index, d::kAnyInt, d::kNoFlags, [this] { onDeviceChanged(); });
  // Read-only view of the module's directory, with its value at declaration as the default.
  makeParam(m_directoryParam, "directory", directoryRef(), std::string(directoryRef()), PARAM_READONLY);
  makeParam(m_elfFileParam, "elf/file", m_elfFile, std::string(), d::kNoFlags);
  makeParam(m_elfUploadParam, "elf/upload", m_elfUpload, int64_t{0}, d::kBool, d::kNoFlags,
            [this] { onElfUploadChanged(); });
  // Holds -1 until the first upload. uploadElf sets it to 2 while running, 0 on success and 1 on
  // failure.
  makeUnboundParam(m_elfStatusParam, "elf/status", int64_t{-1}, d::kAnyInt, PARAM_READONLY);
  makeUnboundParam(m_elfChecksumParam, "elf/checksum", int64_t{0}, d::kAnyInt, PARAM_READONLY);
  makeUnboundParam(m_progressParam, "progress", 0.0, d::kAnyDouble, PARAM_READONLY);
  makeParam(m_mdsGroupParam, "mds/group", m_mdsGroup, d::kAnyInt, d::kNoFlags);
  makeParam(m_awgEnableParam, "awg/enable", m_awgEnable, int64_t{0}, d::kBool, d::kNoFlags,
            [this] { onAwgEnableChanged(); });
}

void AwgModuleImpl::prepareDataFolders() {
  const std::string folder = awgDataFolder(directory());
  try {
    // Cleared before the folders are created; on a first start the cache folder is missing and the
    // call returns at once.
    awg_module_detail::clearWaveCache(awgWaveCacheFolder(directory()));
    for (const std::string& path :
         {awgSourceFolder(directory()), awgWaveCacheFolder(directory()), awgElfFolder(directory())}) {
      // create_directories also makes the missing parents (awg, waves) and leaves existing folders
      // as they are.
      std::filesystem::create_directories(path);
    }
  } catch (const std::exception& e) {
    // The module still works: every later file access reports its own failure.
    QM_LOG(logging::error) << "Failed to create directory structure in AWG module data path " << folder << ": "
                           << e.what();
  }
}

void AwgModuleImpl::onThreadStart() { trySetPriorityOfCurrentThread(PriorityNormal); }

// One pass of the worker loop: it serves requests, mirrors awg/enable, then carries out at most
// one pending action.
void AwgModuleImpl::run() {
  namespace d = awg_module_detail;
  handleRequests();
  mirrorAwgEnable();
  // A trigger set while finished waits for the next execute.
  if (finished()) return;
  switch (m_pendingAction) {
    case d::kNoAction:
      // The pause keeps the loop from spinning while nothing is pending.
      std::this_thread::sleep_for(d::kIdlePause);
      return;
    case d::kUploadAction:
      uploadElf();
      break;
    case d::kCompileAction:
      // An upload follows only a compile that returned true, and only while compiler/upload is
      // set.
      if (compile() && m_uploadAfterCompile) uploadElf();
      break;
    // An unknown action value leaves the triggers and m_pendingAction untouched.
    default:
      return;
  }
  // Resets the three triggers after the action. Emptying the source string schedules no compile,
  // since onSourceStringChanged ignores an empty string.
  clearTriggers();
  m_pendingAction = d::kNoAction;
}

double AwgModuleImpl::progress() {
  std::lock_guard<std::recursive_mutex> lock(paramMutex());
  // Read under the parameter mutex, as appendStatus and the upload's wait loop do for parameter
  // values.
  return m_progressParam->value;
}

void AwgModuleImpl::resetStatus(const std::string& text) {
  // str("") empties the buffer and clear() resets the stream's error flags, so later appends are
  // written again.
  m_statusText.str(std::string());
  m_statusText.clear();
  m_statusText << text;
  m_statusStringParam->set(text);
  m_progressParam->set(0.0);
  // compiler/status goes back to -1 on every reset, the value it starts with.
  m_compilerStatusParam->set(int64_t{-1});
}

void AwgModuleImpl::appendStatus(const std::string& line) {
  bool first = false;
  {
    std::lock_guard<std::recursive_mutex> lock(paramMutex());
    // The newline goes in only when the status parameter already holds text. So after resetStatus
    // with an empty text, the first line gets no leading newline.
    first = m_statusStringParam->value.empty();
  }
  if (!first) m_statusText << "\n";
  m_statusText << line;
  m_statusStringParam->set(m_statusText.str());
  std::this_thread::sleep_for(awg_module_detail::kStatusLinePause);
}

void AwgModuleImpl::appendReason(std::string reason) {
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (!reason.empty()) appendStatus(reason);
}

void AwgModuleImpl::clearTriggers() {
  m_elfUploadParam->set(int64_t{0});
  m_compileStartParam->set(int64_t{0});
  m_sourceStringParam->set(std::string());
}

void AwgModuleImpl::onSourceStringChanged() {
  // An empty string, including the one clearTriggers sets, schedules nothing.
  if (m_sourceString.empty()) return;
  resetStatus("Compilation started");
  m_pendingAction = awg_module_detail::kCompileAction;
}

void AwgModuleImpl::onCompileStartChanged() {
  // Only a nonzero value starts a compile; the reset to 0 in clearTriggers does nothing here.
  if (!m_compileStart) return;
  resetStatus("Compilation started");
  m_pendingAction = awg_module_detail::kCompileAction;
}

void AwgModuleImpl::onElfUploadChanged() {
  if (!m_elfUpload) return;
  // An upload starts from an empty status text, unlike a compile, which starts with "Compilation
  // started".
  resetStatus(std::string());
  m_pendingAction = awg_module_detail::kUploadAction;
}

}  // namespace impl
}  // namespace quelmar
