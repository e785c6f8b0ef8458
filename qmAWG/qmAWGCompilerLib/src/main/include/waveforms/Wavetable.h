#pragma once
// The compiler's table of waveforms: every waveform a sequencer program may play, generated
// while compiling or backed by a file of the waveform folder, with the lookups, checks and
// budgets the compiler stages share. The image layout (addresses and the waveform
// descriptor) is in WaveformImage.cpp; its helpers are declared in WaveformImage.h.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MessageException.h"
#include "Signal.h"
#include "Value.h"
#include "Waveform.h"

namespace quelmar {

class CachedParser;
class CompileCancelCallback;
struct DeviceConstants;

/// The table of one compiler facade (the built-in functions keep a private one as well).
/// Waveforms are only added, never removed; generated names keep counting while the table
/// lives. Not locked: one thread at a time (the AWG module's worker thread).
class Wavetable {
 public:
  /// Receives the text of every warning of the table.
  using WarningCallback = std::function<void(const std::string& text)>;

  /// deviceConstants must outlive the table and its waveforms (not owned; null throws
  /// std::invalid_argument).
  /// nextAddress is where the first address assignment starts. cacheSizeLimit and
  /// cacheFolder configure the on-disk cache of parsed CSV files (a limit of 0 disables
  /// it). Warnings are logged until setWarningCallback installs a receiver.
  Wavetable(const DeviceConstants* deviceConstants, uint32_t nextAddress, uint64_t cacheSizeLimit,
            std::string cacheFolder);
  ~Wavetable();
  Wavetable(const Wavetable&) = delete;
  Wavetable& operator=(const Wavetable&) = delete;

  /// An empty callback brings back the default, which logs "Warning not tracked: " and the
  /// text at warning severity: a warning is never dropped.
  void setWarningCallback(WarningCallback callback);
  /// The compilation's cancel question, asked by the address assignment: true stops it
  /// early, an exception it throws passes out unchanged. Held weakly; an empty or expired
  /// reference is never asked.
  void setCancelCallback(std::weak_ptr<CompileCancelCallback> callback) { m_cancelCallback = std::move(callback); }

  /// The source line of the statement being compiled; the compiler sets it before it
  /// evaluates each statement, and generated names carry it.
  void setCurrentLine(int32_t line) { m_currentLine = line; }
  int32_t currentLine() const { return m_currentLine; }

  /// "__" + base + "_" + current line + "_" + running counter; the counter then advances,
  /// so every call gives a new name.
  std::string makeName(const std::string& base);

  /// Each creator registers the new waveform before returning it. A name the index
  /// already holds keeps finding the first waveform registered under it.
  /// An empty generated waveform, named makeName(base).
  std::shared_ptr<Waveform> newGeneratedWaveform(const std::string& base);
  /// A generated waveform holding signal (moved in by a caller that gives it up), named
  /// makeName(generator).
  std::shared_ptr<Waveform> newGeneratedWaveform(Signal signal, const std::string& generator,
                                                 const std::vector<Value>& arguments);
  /// A file waveform without samples (read on first need). When the name is taken, both
  /// waveforms are flagged notUnique.
  std::shared_ptr<Waveform> newFileWaveform(const std::string& name, const std::string& path, WaveformKind kind);
  /// As newFileWaveform, holding signal and placed at the next address.
  std::shared_ptr<Waveform> newRawFileWaveform(const std::string& name, Signal signal, const std::string& path,
                                               WaveformKind kind);
  /// Every field of source under a new generated name, with useCount 1 and not modified;
  /// the file record is shared, not duplicated.
  std::shared_ptr<Waveform> copyWaveform(const Waveform& source);

  /// The first waveform registered under name, or empty; never throws.
  std::shared_ptr<Waveform> getWaveform(const std::string& name) const;
  bool contains(const std::string& name) const;
  /// The first generated, unmodified waveform that generator made from arguments equal to
  /// these (same count, each Value equal; a Value without a compile-time value equals
  /// nothing), or empty. The caller raises its useCount when it hands it out.
  std::shared_ptr<Waveform> findGeneratedWaveform(const std::string& generator,
                                                  const std::vector<Value>& arguments) const;
  /// Throws WavetableException with message 194 for an unknown name and 195 for a waveform
  /// with neither file nor generator. Samples are not looked at.
  void validateWaveform(const std::string& name) const;
  /// validateWaveform, then the waveform's samples per channel.
  uint32_t getWaveformLength(const std::string& name) const;

  /// Reads the samples of a CSV waveform that has none yet and cuts them to a playable
  /// length (a warning says so); any other waveform, or a null pointer, is left alone.
  /// A file the reader refuses throws WavetableException with the reader's message; the
  /// waveform then stays without samples.
  void loadWaveformFile(const std::shared_ptr<Waveform>& waveform);

  /// Records bytes for DIO table entry index (replacing the entry's earlier value) and
  /// answers whether all recorded bytes together stay strictly below the device's cache
  /// memory. The value stays recorded either way.
  bool reserveCacheMemory(uint64_t index, uint64_t bytes);

  /// Gives every used waveform its image address, counting from nextAddress() behind the
  /// image's header reserve, and advances nextAddress(). Loads used CSV waveforms first.
  /// A cancel callback answering true stops it with nothing advanced. Throws
  /// WavetableException when an address would pass 32 bits, and whatever loading throws.
  void assignAddresses();
  /// The waveform descriptor: compact JSON of the used waveforms that hold samples, with a
  /// line feed at the end. Changes nothing.
  std::string waveformsJson() const;

  /// Every registered waveform in registration order.
  const std::vector<std::shared_ptr<Waveform>>& waveforms() const { return m_waveforms; }
  uint32_t nextAddress() const { return m_nextAddress; }
  const DeviceConstants* deviceConstants() const { return m_deviceConstants; }

 private:
  std::shared_ptr<Waveform> makeWaveform(std::string name, WaveformKind kind) const;
  void registerWaveform(const std::shared_ptr<Waveform>& waveform);
  const std::shared_ptr<Waveform>& validWaveform(const std::string& name) const;

  const DeviceConstants* m_deviceConstants;
  uint32_t m_nextAddress;
  uint32_t m_nameCounter = 0;
  std::vector<std::shared_ptr<Waveform>> m_waveforms;
  /// Name to position in m_waveforms of the first waveform registered under it.
  std::unordered_map<std::string, std::size_t> m_nameIndex;
  /// Reads CSV waveforms; owns the on-disk cache of parsed files.
  std::unique_ptr<CachedParser> m_cache;
  /// DIO table index to the bytes its waveform takes in the cache memory.
  std::map<uint64_t, uint64_t> m_cacheMemory;
  WarningCallback m_warningCallback;
  std::weak_ptr<CompileCancelCallback> m_cancelCallback;
  int32_t m_currentLine = 0;
};

}  // namespace quelmar
