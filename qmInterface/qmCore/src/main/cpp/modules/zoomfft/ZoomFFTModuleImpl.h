#pragma once
// The zoom FFT module's implementation: one calculator per subscribed demodulator, fed
// by the polled samples, its spectra kept as one chunk per finished spectrum.
#include "CoreBaseImpl.h"
#include "SampleRecords.h"
#include "ZoomFFTParams.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {

class ChildExceptionSlot;
class ModuleSave;
class SaveBackground;
struct QMEvent;

namespace impl {

class BinaryFFT;

/// What the zoom FFT keeps of one demodulator of the device.
struct ZoomDemodInfo {
  bool subscribed = false;  ///< its sample stream is subscribed by the user
  uint64_t order = 1;       ///< filter order, read at every restart
  double timeConstant = std::numeric_limits<double>::quiet_NaN();  ///< seconds, read at every restart
};

/// Demodulator numbers above this in a subscribed path are ignored: a path must not
/// make the module grow a table without bound.
constexpr uint64_t kZoomMaxDemodIndex = 4096;

/// Threads: everything runs on the module's worker thread except the API slots
/// progress, hasNewData, readSpecifics and save, which touch only atomics, the read
/// hand-over (transfer mutex), the finished results (error mutex) and queued sets.
class ZoomFFTModuleImpl : public CoreBaseImpl, public ZoomFFTParams {
 public:
  /// Connects (failures propagate) and declares the parameters; starts no thread.
  ZoomFFTModuleImpl(ChildExceptionSlot* exceptionSlot, const std::string& host, uint16_t port, int apiLevel,
                    const std::string& directory, const std::string& sessionName);
  ~ZoomFFTModuleImpl() override;

  // --- Slots of the module base ---
  void onThreadStart() override;
  void run() override;
  double progress() override;
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& result) override;
  void onSubscribe(const std::string& path, uint8_t mode) override;
  SubscribeSignalResult subscribeSignal(const PathSignalPair& signal, uint8_t mode) override;
  void unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& info, uint8_t mode) override;
  void resetState() override;
  /// Started before its nodes are subscribed it waits for them (each subscription restarts
  /// it); an execute with none says so in the log.
  UnsubscribedExecute unsubscribedExecute() const override { return UnsubscribedExecute::Warned; }
  void save(const std::string& filename) override;

 protected:
  void restartIfRunning() override;
  void readTimeBase() override;

 private:
  /// Drives the worker steps of a module whose worker never runs; defined by the tests.
  friend struct ZoomFFTTestAccess;

  // Run loop (ZoomFFTRunLoop.cpp).
  void pollPass();
  /// The running pass's handling of the polled event.
  void intakeEvent();
  void intakeSamples(const std::string& path);
  void intakeSetting(const std::string& path);
  /// The result node of path, made (and the spectrum restarted) when missing.
  void writeSpectrum(const std::string& path, BinaryFFT& calculator);
  /// What a read leaves of the results (serveSaveAndRead).
  ReadKeep keptAfterRead() const;
  /// The calculator's sample path ("/<device>/demods/<demod>/sample", lower case).
  std::string calculatorPath(uint64_t demod) const;

  std::atomic<double> m_progress{0.0};
  bool m_spectrumDone = true;
  std::shared_ptr<QMEvent> m_event;  // worker thread; filled by every poll
  std::vector<qmDemodSample> m_samples;  // worker thread; the polled event's records
  double m_timeBase = 1.0 / 210e6;   // worker thread
  CoreNodeTree m_results;            // worker thread; read under errorMutex once finished
  CoreNodeTree m_transferResults;    // guarded by m_transferMutex
  uint64_t m_loopCounter = 0;
  std::string m_demodPathPrefix;
  std::map<std::string, std::shared_ptr<BinaryFFT>> m_calculators;
  std::vector<ZoomDemodInfo> m_demodInfos;
  std::atomic<uint64_t> m_lastTimestamp{0};
  std::shared_ptr<SaveBackground> m_saver;  // shared with the module's children (its saver thread)
  std::unique_ptr<ModuleSave> m_save;       // worker thread
};

}  // namespace impl
}  // namespace quelmar
