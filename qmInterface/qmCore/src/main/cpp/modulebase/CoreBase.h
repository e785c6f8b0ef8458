#pragma once
// The public face of every measurement module: the client session holds a module as
// a shared pointer to its CoreBase and drives it only through these operations.
#include "CoreNodeTree.h"
#include "InterruptCheck.h"
#include "QMBase.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quelmar {

struct CoreVectorData;
namespace impl {
class CoreBaseImpl;
}

/// Every public operation holds the facade mutex for its whole duration (including
/// waits for the module's worker thread, up to the hand-over time-outs) and a strong
/// reference to the implementation; exceptions pass through unchanged. Every one but
/// the two listings first throws, once, the error that ended the last measurement. The
/// mutex is not recursive: implementation code must never call back into its facade.
/// Module kinds derive from it, handing their completely built implementation
/// (connected, parameters declared) to this constructor.
class CoreBase : public QMBase {
 public:
  /// Starts the module's worker thread before returning; a failing start leaves the
  /// exception to the caller and no facade behind.
  explicit CoreBase(const std::shared_ptr<impl::CoreBaseImpl>& impl);
  /// Neither stops nor joins the worker: stopping is the client session's task, and
  /// releasing the last facade ends the worker loop.
  ~CoreBase() override;

  /// Forwarders for the worker; they do not take the facade mutex.
  void onThreadStart() override;
  void run() override;

  /// Applies queued sets, then has the worker start a measurement.
  void execute();
  /// The module's software trigger (nothing unless the kind has one).
  void trigger();
  /// True also once a measurement ended by an error has thrown that error.
  bool finished();
  /// Has the worker end a running measurement; returns at once when finished.
  void finish();
  double progress();
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags);
  std::string listNodesJSON(const std::string& path, uint32_t flags);
  /// A parameter path sets its subscribed flag; any other path is subscribed on the
  /// module's own connection by the worker.
  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  /// Checked on the calling thread and queued for the worker; see ModuleParamAccess.
  void set(const std::string& path, const std::string& value);
  void set(const std::string& path, int64_t value);
  void set(const std::string& path, double value);
  void set(const std::string& path, std::complex<double> value);
  void set(const std::string& path, const CoreVectorData& value);
  void get(const std::string& path, CoreNodeTree& result);
  int64_t getInt(const std::string& path);
  double getDouble(const std::string& path);
  std::string getString(const std::string& path);
  /// Requests a save of the module's result (nothing unless the kind saves).
  void save(const std::string& filename);
  /// How the module's last save ended when it did not write its files ("Could not write
  /// '<path>': <reason>", "Nothing to save: ..."), once; empty otherwise. Any thread.
  std::string takeSaveFailure();
  /// The module's current result plus its changed subscribed parameters.
  void read(CoreNodeTree& result);

  /// Any thread, without the facade mutex: the check that the waits of the API calls
  /// for the worker call between slices (CoreBaseImpl::setInterruptCheck).
  void setInterruptCheck(InterruptCheck check);

  /// The implementation (for tests and the module kinds' own facades).
  std::shared_ptr<impl::CoreBaseImpl> coreImpl() const;

 private:
  std::mutex m_facadeMutex;
};

}  // namespace quelmar
