#pragma once
// The API side of module parameter traffic: sets checked on the calling thread and
// queued for the module's worker, gets after the queue has been applied.
#include "CoreNodeTree.h"

#include <complex>
#include <cstdint>
#include <string>

namespace quelmar {

struct CoreVectorData;
class ModuleParamRegistry;
class ModuleParamQueue;

/// What parameter access needs of the module that owns it (the module base
/// implements it with its "set" hand-over lock).
class ModuleSetHandOver {
 public:
  virtual ~ModuleSetHandOver() = default;
  /// Asks the worker thread to apply the queued sets and waits until it has. Rethrows
  /// the stored apply error after the wait, then an error raised while the sets were
  /// applied; throws on time-out.
  virtual void handOverQueuedSets() = 0;
};

/// Called by API threads, one at a time per module (the module facade serialises
/// them). The referenced objects must outlive this one.
class ModuleParamAccess {
 public:
  ModuleParamAccess(ModuleParamRegistry& registry, ModuleParamQueue& queue, ModuleSetHandOver& handOver);

  // Every set first rethrows a stored apply error, then checks the path and queues
  // the value without waiting. QMAPIException "Path <path> not found.", "... is
  // read-only.", and for the kinds a parameter cannot take: "... is not a string
  // parameter.", "... does not accept complex values.", "... is not a vector parameter.".
  void set(const std::string& path, const std::string& value);
  void set(const std::string& path, int64_t value);
  void set(const std::string& path, double value);
  /// No parameter kind takes a complex value: refused for every existing path.
  void set(const std::string& path, std::complex<double> value);
  void set(const std::string& path, const CoreVectorData& value);

  /// Rethrows a stored apply error, has pending sets applied, then fills result
  /// (cleared first) with one node per parameter the path names: the key itself, or
  /// with "*" every key the pattern matches (case-insensitive, below included).
  void get(const std::string& path, CoreNodeTree& result);
  /// Typed reads of the key's node; QMAPINotFoundException when the key is not in
  /// the result (always for wildcards), QMAPIException "Illegal data type during
  /// processsing of get command." for other node kinds. A double read as integer
  /// truncates toward zero (NaN and out-of-range give INT64_MIN).
  int64_t getInt(const std::string& path);
  double getDouble(const std::string& path);
  std::string getString(const std::string& path);

  /// Has the worker apply the queue when sets are pending (execute, read, subscribe).
  void applyPendingSets();

 private:
  std::shared_ptr<class ModuleParamBase> checkedParam(const std::string& path, const char* function, int line);
  qmNode::Ptr_t findNode(const std::string& path, const char* function, int line);

  ModuleParamRegistry& m_registry;
  ModuleParamQueue& m_queue;
  ModuleSetHandOver& m_handOver;
};

}  // namespace quelmar
