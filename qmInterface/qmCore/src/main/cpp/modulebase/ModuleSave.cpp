#include "ModuleSave.h"

#include "FileNameText.h"
#include "ModuleParamRegistry.h"
#include "ResultChunkSharing.h"
#include "XmlText.h"

#include <utility>

namespace quelmar {

namespace {
/// The binding of save/save: counts the stores; every one counts as a change.
class SetCounter : public ModuleValueIntRefBase {
 public:
  explicit SetCounter(uint64_t& count) : m_count(&count) {}
  bool update(int64_t&) override {
    ++*m_count;
    return true;
  }

 private:
  uint64_t* m_count;
};

bool holdsData(const CoreNodeTree& result) {
  for (const auto& entry : result) {
    if (entry.second && entry.second->chunkCount() > 0) return true;
  }
  return false;
}
}  // namespace

ModuleSave::ModuleSave(std::shared_ptr<ModuleSaveQueue> saver, ModuleParamRegistry& params, std::string& directory,
                       const std::string& defaultFileName, std::function<void()> resetStateIfRunning)
    : m_saver(std::move(saver)),
      m_params(params),
      m_paramMutex(params.mutex()),
      m_directory(directory),
      m_resetStateIfRunning(std::move(resetStateIfRunning)),
      m_fileName(defaultFileName) {
  params.makeParam(fileFormatParam, "save/fileformat", m_fileFormat, ModuleParamLimits<int64_t>{0, 4}, 0);
  params.makeParam(directoryParam, "save/directory", m_directory, 0, m_resetStateIfRunning);
  params.makeParam(fileNameParam, "save/filename", m_fileName, 0, [this] { onFileNameChange(); });
  params.makeParam(csvSeparatorParam, "save/csvseparator", m_csvSeparator, ";", 0);
  params.makeParam(csvLocaleParam, "save/csvlocale", m_csvLocale, "C", 0);
  // Counted as they are stored, under the parameter mutex: checkSaveDone on the saver's
  // thread must not reset a value the user set whose on-change action has not run yet.
  saveParam = createModuleParamInt(params.mutex(), "save/save", int64_t{0}, std::make_unique<SetCounter>(m_userSets),
                                   [this] { onSaveChange(); }, ModuleParamLimits<int64_t>{0, 1}, 0);
  params.addParam(saveParam);
  params.makeParam(saveOnReadParam, "save/saveonread", m_saveOnReadEnabled, ModuleParamLimits<int64_t>{0, 1}, 0);
  // save/save goes back to 0 when the file is closed, not on the module's next pass.
  m_saver->setDoneListener([this] { checkSaveDone(); });
}

ModuleSave::~ModuleSave() { m_saver->setDoneListener(nullptr); }

bool ModuleSave::saveRequested() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_saveRequested;
}

bool ModuleSave::saveIdle() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_saveIdle;
}

FileFormatProperties ModuleSave::currentProperties() const {
  return FileFormatProperties(static_cast<int32_t>(m_fileFormat), m_csvSeparator, m_csvLocale, m_directory);
}

void ModuleSave::queueShared(const CoreNodeTree& result, bool settled) {
  // The saver takes the chunks themselves, not copies: the worker only ever writes into
  // each node's newest chunk, which is copied while the result may still grow.
  m_pendingResult.clear();
  shareNodeTree(result, m_pendingResult, !settled);
  m_saver->queueSave(m_pendingResult, std::string(m_fileName), currentProperties());
  m_pendingResult.clear();
}

void ModuleSave::saveIfRequested(const CoreNodeTree& result, bool settled) {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_saveRequested) {
      if (!holdsData(result)) {
        // Said rather than a save that writes nothing and passes for done.
        m_params.keepSaveFailure(result.empty() ? "Nothing to save: the module holds no result yet."
                                                : "Nothing to save: the result holds no data; a read() takes the "
                                                  "results it returns.");
      }
      // Queued before the request is cleared: the saver's thread, finding neither, would
      // report the save done before it started.
      queueShared(result, settled);
      m_saveRequested = false;
    }
  }
  checkSaveDone();
}

void ModuleSave::checkSaveDone() {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  std::lock_guard<std::recursive_mutex> paramLock(m_paramMutex);
  const uint64_t pending = m_saver->pendingCount();
  // Kept before save/save goes back to 0: whoever sees the 0 can learn how the save ended.
  if (pending == 0) {
    std::string failure = m_saver->takeFailure();
    if (!failure.empty()) m_params.keepSaveFailure(std::move(failure));
  }
  // A request set since the last job was queued is not done: its save has not begun
  // (nor, while its on-change action is still to run, even been seen).
  if (pending == 0 && !m_saveIdle && !m_saveRequested && m_userSets == m_seenUserSets) {
    m_saveIdle = true;
    writeSaveDirectly(0);
  }
}

void ModuleSave::saveOnRead(const CoreNodeTree& result, bool settled) {
  if (!m_saveOnReadEnabled) return;
  std::lock_guard<std::mutex> lock(m_stateMutex);
  writeSaveDirectly(1);
  m_saveIdle = false;
  queueShared(result, settled);
}

void ModuleSave::saveResult(const CoreNodeTree& result, const std::string& fileName,
                            const FileFormatProperties& properties, const std::string& first,
                            const std::string& second) {
  const bool autosave = properties.saveMode == 2 || properties.saveMode == 3;
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (!autosave && !m_saveIdle) return;
  FileFormatProperties target = properties;
  target.saveDirectory = m_directory;
  m_saver->queueResult(result, fileName, target, first, second);
  m_saveIdle = false;
}

void ModuleSave::writeSaveDirectly(int64_t value) {
  // Neither clamped nor bound nor acted upon: only the value and the change mark,
  // so that the next read reports it.
  std::lock_guard<std::recursive_mutex> lock(m_paramMutex);
  saveParam->value = value;
  saveParam->markChanged();
}

void ModuleSave::onSaveChange() {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  int64_t value = 0;
  {
    // The saver's thread may write it meanwhile (checkSaveDone).
    std::lock_guard<std::recursive_mutex> paramLock(m_paramMutex);
    value = saveParam->value;
    m_seenUserSets = m_userSets;
  }
  m_saveRequested = value != 0;
  m_saveIdle = value == 0;
}

void ModuleSave::onFileNameChange() {
  // A user's file name must neither break the XML written beside the data nor leave
  // the save folder.
  escapeXml(m_fileName);
  stripPathSeparators(m_fileName);
  if (m_fileName != fileNameParam->value) fileNameParam->set(std::string(m_fileName));
  m_resetStateIfRunning();
}

}  // namespace quelmar
