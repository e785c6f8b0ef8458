#pragma once
// The AWG module's implementation: its parameters and worker loop, the compile step, the
// channel grouping that decides which AWG cores one compile and upload address, the AWG
// enable of those cores and the ELF upload.
#include "CoreBaseImpl.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamString;
struct QMEvent;

namespace impl {

/// The AWG cores one compile and one upload address: image k goes to AWG core
/// coreIndices[k] of device coreDevices[k].
struct AwgUploadTargets {
  /// The devices of the synchronised group, or the target device alone.
  std::vector<std::string> groupDevices;
  uint64_t coreCount = 0;
  std::vector<std::string> coreDevices;
  std::vector<uint64_t> coreIndices;
  /// Position of the core enabled last and disabled first.
  uint64_t leaderPosition = 0;
  /// The AWG core whose enable node on the target device the module watches.
  uint64_t effectiveAwgIndex = 0;
};

/// Threads: everything runs on the module's worker thread (the reactions when
/// handleRequests applies the queued sets), except progress(), which API threads call.
class AwgModuleImpl : public CoreBaseImpl {
 public:
  /// Connects (failures propagate), declares the parameters and prepares the data
  /// folders; starts no thread.
  AwgModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                const std::string& directory, const std::string& sessionName);
  ~AwgModuleImpl() override;

  // --- Slots of the module base (AwgModuleImpl.cpp) ---
  void onThreadStart() override;
  void run() override;
  double progress() override;
  void resetState() override {}

  // --- Status text and triggers (AwgModuleImpl.cpp) ---
  /// Starts the status text anew with text; progress 0, compiler status -1.
  void resetStatus(const std::string& text);
  /// Appends one line to the status text (newline-separated), then pauses 100 ms.
  void appendStatus(const std::string& line);
  /// The reason of a failure on a line of its own after the line that says it failed;
  /// trailing line ends are dropped, and an empty reason appends nothing.
  void appendReason(std::string reason);
  void clearTriggers();

  // --- Compile step (AwgCompileStep.cpp) ---
  /// One ELF image per upload target; false after any failure. Never throws.
  bool compile();

  // --- Channel grouping and AWG enable (AwgChannelGrouping.cpp) ---
  /// Rebuilds the upload targets; true when they are usable. verbose appends findings and
  /// refusals to the status text and switches the devices of an MDS group to MDS mode.
  /// Connection errors pass to the caller.
  bool updateChannelGrouping(bool verbose);
  void onDeviceChanged();
  void onAwgEnableChanged();
  /// One event poll (1 ms): a device-side change of the watched enable node is mirrored
  /// into awg/enable without writing back.
  void mirrorAwgEnable();

  // --- ELF upload (AwgElfUpload.cpp) ---
  /// Sends the compiled images to the upload targets; false after any failure. Never
  /// throws.
  bool uploadElf();

  const AwgUploadTargets& uploadTargets() const { return m_targets; }

 private:
  // --- Parameters and reactions (AwgModuleImpl.cpp) ---
  void declareParameters();
  void prepareDataFolders();
  void onSourceStringChanged();
  void onCompileStartChanged();
  void onElfUploadChanged();

  /// 0 none, 1 upload, 2 compile.
  int32_t m_pendingAction = 0;
  /// DeviceFamily_enum value of the target device.
  int32_t m_deviceFamily = 0;
  bool m_awgEnable = false;
  /// True while the module itself writes awg/enable from a device event.
  bool m_mirroringEnable = false;
  std::string m_device;
  int m_index = 0;
  std::string m_sourceFile;
  std::string m_sourceString;
  std::string m_waveforms;
  bool m_uploadAfterCompile = true;
  std::string m_elfFile;
  bool m_elfUpload = false;
  int m_mdsGroup = 0;
  bool m_compileStart = false;
  std::ostringstream m_statusText;
  AwgUploadTargets m_targets;

  // Handles, in declaration order.
  std::shared_ptr<ModuleParamString> m_sourceFileParam;
  std::shared_ptr<ModuleParamString> m_sourceStringParam;
  std::shared_ptr<ModuleParamString> m_waveformsParam;
  std::shared_ptr<ModuleParamString> m_statusStringParam;
  std::shared_ptr<ModuleParamInt> m_compilerStatusParam;
  std::shared_ptr<ModuleParamInt> m_compileStartParam;
  std::shared_ptr<ModuleParamInt> m_uploadParam;
  std::shared_ptr<ModuleParamString> m_deviceParam;
  std::shared_ptr<ModuleParamInt> m_indexParam;
  std::shared_ptr<ModuleParamString> m_directoryParam;
  std::shared_ptr<ModuleParamString> m_elfFileParam;
  std::shared_ptr<ModuleParamInt> m_elfUploadParam;
  std::shared_ptr<ModuleParamInt> m_elfStatusParam;
  std::shared_ptr<ModuleParamInt> m_elfChecksumParam;
  std::shared_ptr<ModuleParamDouble> m_progressParam;
  std::shared_ptr<ModuleParamInt> m_mdsGroupParam;
  std::shared_ptr<ModuleParamInt> m_awgEnableParam;

  // --- ELF upload (AwgElfUpload.cpp) ---
  /// Checks and sends the image of one target, then waits for its device. False, with
  /// elf/status 1, when the image does not fit the device memory; failures throw.
  bool uploadElfTarget(uint64_t target, uint64_t targetCount);

  // --- Channel grouping and AWG enable (AwgChannelGrouping.cpp) ---
  /// The record the enable mirroring polls into (4 MiB, so made once, on first use).
  std::shared_ptr<QMEvent> m_enableEvent;
};

}  // namespace impl
}  // namespace quelmar
