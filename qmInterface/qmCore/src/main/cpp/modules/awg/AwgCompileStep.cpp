// The compile step: the module's sequencer source compiled into one ELF image per AWG
// core of the upload targets, with the outcome in the status text and parameters.
#include "AwgModuleImpl.h"

#include "AWGCompiler.h"
#include "AWGCompilerConfig.h"
#include "AwgCallbacks.h"
#include "AwgDataFolders.h"
#include "AwgElfUpload.h"
#include "CoreConnection.h"
#include "DeviceFamily.h"
#include "ModuleHelpers.h"
#include "ModuleParamInt.h"
#include "ModuleParamString.h"
#include "QMClientException.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/current_function.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace quelmar {
namespace impl {

namespace awg_compile_detail {

/// The last path element without the part from its last "." on.
std::string sourceStem(const std::string& sourceFile) {
  const std::size_t slash = sourceFile.find_last_of('/');
  const std::string name = slash == std::string::npos ? sourceFile : sourceFile.substr(slash + 1);
  return name.substr(0, name.find_last_of('.'));
}

/// The device-class settings of a compilation; false for a family the compiler does
/// not serve.
bool configureFamily(int32_t family, AWGCompilerConfig& config) {
  if (family == static_cast<int32_t>(VRZ)) {
    config = moduleCompilerConfig(DeviceType::VRZ);
  } else if (family == static_cast<int32_t>(TORVA)) {
    config = moduleCompilerConfig(DeviceType::TORVA);
  } else {
    return false;
  }
  config.cacheSize = 0x8000000;
  return true;
}

/// The folders the compiler loads waveforms from: the waves folder, or the folders of
/// the ";"-separated list inside it. Empty pieces name nothing (a trailing ";" does not
/// add the whole waves folder).
std::vector<std::string> waveformFolders(const std::string& wavesFolder, const std::string& list) {
  std::vector<std::string> pieces;
  splitTextAtAnyOf(pieces, list, ";", true);
  std::vector<std::string> folders;
  for (const std::string& piece : pieces) {
    if (!piece.empty()) folders.push_back(joinAwgPath(wavesFolder, piece));
  }
  if (folders.empty()) folders.push_back(wavesFolder);
  return folders;
}

/// An image left from an earlier compilation must not survive a compilation that fails
/// or writes nothing: the upload would send it as if it were the new one. Only a file
/// goes, never a folder of that name.
void removeOldImage(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || std::filesystem::is_directory(status) || !std::filesystem::exists(status)) return;
  std::filesystem::remove(path, error);
  if (error) QM_LOG(logging::warning) << "AWG module: could not remove " << path << ": " << error.message();
}

/// The program memory of the device of the core at position: fixed for a VRZ, by its
/// memory option for a TORVA (read as the upload reads it).
uint64_t deviceMemoryBytes(CoreConnection& connection, int32_t family, const AwgUploadTargets& targets,
                           uint64_t position) {
  std::string options;
  if (family == static_cast<int32_t>(TORVA) && position < targets.coreDevices.size()) {
    connection.getString(substitutePlaceholders(makePathPlaceholder("device", targets.coreDevices[position]),
                                                "/$device$/features/options"),
                         options);
  }
  return awg_upload::deviceMemoryLimit(family, options);
}

std::string compilingLine(bool fromFile, const std::string& sourcePath, uint64_t position, uint64_t coreCount) {
  std::string line = fromFile ? "Compiling file " + sourcePath : std::string("Compiling source string");
  if (coreCount >= 2) line += " for core " + std::to_string(position + 1) + " of " + std::to_string(coreCount);
  return line;
}

}  // namespace awg_compile_detail

bool AwgModuleImpl::compile() {
  namespace d = awg_compile_detail;
  // What ended the step when no compiler message says it: the line after "Compilation
  // failed" in the status text.
  std::string reason;
  try {
    const bool fromFile = m_compileStart;
    if (fromFile && m_sourceFile.empty()) {
      throwApiException(QMAPIException("Sequencer file to compile missing."), BOOST_CURRENT_FUNCTION, __FILE__,
                        __LINE__);
    }
    if (!fromFile && m_sourceString.empty()) {
      throwApiException(QMAPIException("Sequencer string to compile empty."), BOOST_CURRENT_FUNCTION, __FILE__,
                        __LINE__);
    }

    // The name sticks: once chosen it names the output of every later compilation until
    // the user sets another.
    std::string elfName = m_elfFile;
    if (elfName.empty()) {
      elfName = fromFile ? d::sourceStem(m_sourceFile) + ".elf" : std::string("awg_default.elf");
      m_elfFileParam->set(elfName);
    }

    // Without a device the channel grouping would ask the server about a path that names
    // none, and its answer would not say what is missing.
    if (m_device.empty()) {
      throwApiException(QMAPIException("Device name/group missing."), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }

    if (!updateChannelGrouping(true)) {
      m_compilerStatusParam->set(int64_t{1});
      return false;
    }

    AWGCompilerConfig config;
    if (!d::configureFamily(m_deviceFamily, config)) {
      appendStatus("Trying to compile for unsupported instrument");
      m_compilerStatusParam->set(int64_t{1});
      return false;
    }
    const uint64_t coreCount = m_targets.coreCount;
    config.coreCount = coreCount;
    config.cacheDirectory = awgWaveCacheFolder(directory());
    const std::vector<std::string> folders = d::waveformFolders(awgWavesFolder(directory()), m_waveforms);
    const std::string sourcePath = joinAwgPath(awgSourceFolder(directory()), m_sourceFile);
    const auto cancel = std::make_shared<CompilerCancelCallback>(interruptFlag());

    for (uint64_t position = 0; position < coreCount; ++position) {
      config.coreIndex = position;
      // No image larger than its device's memory is written: the upload would refuse it.
      config.deviceMemoryBytes = d::deviceMemoryBytes(connection(), m_deviceFamily, m_targets, position);
      AWGCompiler compiler(config);
      compiler.setCallback(cancel);
      try {
        compiler.loadWaveforms(folders);
      } catch (const QMAWGCompilerException& e) {
        const std::string messages = compiler.getMessageText();
        appendStatus(messages.empty() ? std::string(e.what()) : messages);
        m_compilerStatusParam->set(int64_t{1});
        return false;
      }
      m_compilerStatusParam->set(int64_t{-1});
      m_elfStatusParam->set(int64_t{-1});
      const std::string outputPath =
          joinAwgPath(awgElfFolder(directory()), awgElfFileName(elfName, position, coreCount));
      d::removeOldImage(outputPath);
      try {
        const std::string line = d::compilingLine(fromFile, sourcePath, position, coreCount);
        appendStatus(line);
        QM_LOG(logging::status) << line;
        if (fromFile) {
          compiler.compileFile(sourcePath);
        } else {
          compiler.compileString(m_sourceString);
        }
        compiler.writeElf(outputPath);
        const std::string messages = compiler.getMessageText();
        if (messages.empty()) {
          appendStatus("Compilation successful");
          m_compilerStatusParam->set(int64_t{0});
        } else {
          appendStatus(messages);
          m_compilerStatusParam->set(int64_t{2});
        }
        QM_LOG(logging::status) << "Sequence successfully compiled and written to " << outputPath;
      } catch (const QMAWGCompilerException& e) {
        const std::string messages = compiler.getMessageText();
        appendStatus(messages.empty() ? std::string(e.what()) : messages);
        appendStatus("Compilation failed");
        m_compilerStatusParam->set(int64_t{1});
        return false;
      }
    }
    return true;
  } catch (const QMException& e) {
    QM_LOG(logging::error) << "AWG module: compiler failed: " << formatExceptionReport(e);
    reason = e.message();
  } catch (const std::exception& e) {
    QM_LOG(logging::warning) << "AWG module: compiler failed: " << e.what();
    reason = e.what();
  }
  appendStatus("Compilation failed");
  appendReason(reason);
  m_compilerStatusParam->set(int64_t{1});
  return false;
}

}  // namespace impl
}  // namespace quelmar
