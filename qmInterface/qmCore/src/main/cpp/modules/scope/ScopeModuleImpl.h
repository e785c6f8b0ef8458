#pragma once
// The scope module's implementation: polls scope events, assembles each path's segments
// and hands them to the path's processor, whose history entries read returns.
#include "CoreBaseImpl.h"
#include "ScopeChannel.h"
#include "ScopeParams.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quelmar {

class ChildExceptionSlot;
class LogThrottle;
class ModuleSave;
class SaveBackground;
class TimeTracker;
struct QMEvent;

namespace impl {

/// Threads: everything runs on the module's worker thread except the API slots
/// progress, hasNewData, readSpecifics and save, which touch only atomics, the read
/// hand-over (transfer mutex) and the framework's queued sets.
class ScopeModuleImpl : public CoreBaseImpl, public ScopeParams {
 public:
  /// Connects (failures propagate) and declares the parameters; starts no thread.
  ScopeModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                  const std::string& directory, const std::string& sessionName);
  ~ScopeModuleImpl() override;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  double progress() override;
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& result) override;
  void onFinish() override;
  /// For a user subscription on a connection of API level 1: the device's time node is
  /// subscribed and read as the base of the approximate timestamps.
  void onSubscribe(const std::string& path, uint8_t mode) override;
  void resetState() override;
  /// Started before its nodes are subscribed it waits for them (each subscription restarts
  /// it); an execute with none says so in the log.
  UnsubscribedExecute unsubscribedExecute() const override { return UnsubscribedExecute::Warned; }
  void save(const std::string& filename) override;
  void saveResult(const CoreNodeTree& result, const std::string& fileName, const FileFormatProperties& properties,
                  const std::string& first, const std::string& second) override;

 protected:
  void restartIfRunning() override { resetStateIfRunning(); }

 private:
  /// Drives the worker steps of a module whose worker never runs; defined by the tests.
  friend struct ScopeTestAccess;

  // Run loop (ScopeRunLoop.cpp).
  void publishCounters();
  /// The polled scope event: converted, assembled and processed; an event that cannot
  /// be converted or handled is dropped with a warning, the module goes on.
  void takeScopeEvent();
  void takeScopeWave(const std::string& path, qmScopeWave& wave);
  void applyApproximateTimestamp(const std::string& path, qmScopeWave& wave);
  std::shared_ptr<ScopeNode> getOrCreateResultNode(const std::string& path);
  ScopeChannel& getOrCreateChannel(const std::string& path, const std::shared_ptr<ScopeNode>& node);
  void updateProgressAndRecords();
  /// What a read takes of the results into the transfer tree (transfer mutex held).
  void fillTransfer();

  int m_apiLevel;
  std::shared_ptr<TimeTracker> m_clock;         // worker thread
  std::unique_ptr<LogThrottle> m_throttle;      // worker thread: malformed-record warnings
  std::shared_ptr<QMEvent> m_event;             // worker thread; filled by every poll
  std::map<std::string, ScopeChannel> m_channels;  // worker thread; key: lower-cased wave path
  CoreNodeTree m_results;                       // worker thread
  CoreNodeTree m_transfer;                      // guarded by m_transferMutex
  std::map<std::string, int64_t> m_approximateTimestamps;  // worker thread; key: device id
  std::atomic<double> m_progress{0.0};
  std::atomic<uint64_t> m_lastTimestamp{0};
  std::shared_ptr<SaveBackground> m_saver;  // shared with the module's children (its saver thread)
  std::unique_ptr<ModuleSave> m_save;       // worker thread
};

}  // namespace impl
}  // namespace quelmar
