#include "ModuleSave.h"

#include "FileNameText.h"
#include "ModuleParamRegistry.h"
#include "XmlText.h"

#include <utility>

namespace quelmar {

ModuleSave::ModuleSave(std::shared_ptr<ModuleSaveQueue> saver, ModuleParamRegistry& params, std::mutex& errorMutex,
                       std::string& directory, const std::string& defaultFileName,
                       std::function<void()> resetStateIfRunning)
    : m_saver(std::move(saver)),
      m_params(params),
      m_paramMutex(params.mutex()),
      m_errorMutex(errorMutex),
      m_directory(directory),
      m_resetStateIfRunning(std::move(resetStateIfRunning)),
      m_fileName(defaultFileName) {
  params.makeParam(fileFormatParam, "save/fileformat", m_fileFormat, ModuleParamLimits<int64_t>{0, 4}, 0);
  params.makeParam(directoryParam, "save/directory", m_directory, 0, m_resetStateIfRunning);
  params.makeParam(fileNameParam, "save/filename", m_fileName, 0, [this] { onFileNameChange(); });
  params.makeParam(csvSeparatorParam, "save/csvseparator", m_csvSeparator, ";", 0);
  params.makeParam(csvLocaleParam, "save/csvlocale", m_csvLocale, "C", 0);
  params.makeUnboundParam(saveParam, "save/save", int64_t{0}, ModuleParamLimits<int64_t>{0, 1}, 0,
                          [this] { onSaveChange(); });
  params.makeParam(saveOnReadParam, "save/saveonread", m_saveOnReadEnabled, ModuleParamLimits<int64_t>{0, 1}, 0);
}

FileFormatProperties ModuleSave::currentProperties() const {
  return FileFormatProperties(static_cast<int32_t>(m_fileFormat), m_csvSeparator, m_csvLocale, m_directory);
}

namespace {
bool holdsData(const CoreNodeTree& result) {
  for (const auto& entry : result) {
    if (entry.second && entry.second->chunkCount() > 0) return true;
  }
  return false;
}
}  // namespace

void ModuleSave::saveIfRequested(const CoreNodeTree& result) {
  if (m_saveRequested) {
    if (!holdsData(result)) {
      // Said rather than a save that writes nothing and passes for done.
      m_params.keepSaveFailure(result.empty() ? "Nothing to save: the module holds no result yet."
                                              : "Nothing to save: the result holds no data; a read() takes the "
                                                "results it returns.");
    }
    m_pendingResult.clear();
    copyNodeTree(result, m_pendingResult);
    m_saver->queueSave(m_pendingResult, std::string(m_fileName), currentProperties());
    m_saveRequested = false;
  }
  checkSaveDone();
}

void ModuleSave::checkSaveDone() {
  const uint64_t pending = m_saver->pendingCount();
  // Kept before save/save goes back to 0: whoever sees the 0 can learn how the save ended.
  if (pending == 0) {
    std::string failure = m_saver->takeFailure();
    if (!failure.empty()) m_params.keepSaveFailure(std::move(failure));
  }
  std::lock_guard<std::mutex> lock(m_errorMutex);
  if (pending == 0 && !m_saveIdle) {
    m_saveIdle = true;
    writeSaveDirectly(0);
  }
}

void ModuleSave::saveOnRead(const CoreNodeTree& result) {
  if (!m_saveOnReadEnabled) return;
  writeSaveDirectly(1);
  m_saveIdle = false;
  m_pendingResult.clear();
  copyNodeTree(result, m_pendingResult);
  m_saver->queueSave(m_pendingResult, std::string(m_fileName), currentProperties());
}

void ModuleSave::saveResult(const CoreNodeTree& result, const std::string& fileName,
                            const FileFormatProperties& properties, const std::string& first,
                            const std::string& second) {
  const bool autosave = properties.saveMode == 2 || properties.saveMode == 3;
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
  const int64_t value = saveParam->value;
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
