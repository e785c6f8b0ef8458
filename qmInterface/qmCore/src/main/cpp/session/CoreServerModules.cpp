// Modules by handle: the factories, the handle counter and every call by handle.
#include "CoreServerImpl.h"

#include "AwgModule.h"
#include "CoreBase.h"
#include "CoreServerHelp.h"
#include "DataAcquisitionModule.h"
#include "DeviceSettingsSave.h"
#include "ImpedanceModule.h"
#include "ModuleKinds.h"
#include "MultiDeviceSyncModule.h"
#include "PidAdvisor.h"
#include "PrecompAdvisor.h"
#include "QMException.h"
#include "RecorderModule.h"
#include "ScopeModule.h"
#include "SweeperModule.h"
#include "ZoomFFTModule.h"

#include <atomic>
#include <string>
#include <type_traits>
#include <utility>

namespace quelmar {
namespace impl {

namespace {

/// Handles come from one process-wide counter and are never given twice, so a handle
/// kept after its module was dropped can never reach a later module.
CoreServerImpl::handle_t nextHandle() {
  // The counter starts at 0 and fetch_add returns the value before the increment, so the first
  // handle is 1 and 0 is never handed out. The counter is atomic, so sessions on different threads
  // draw distinct handles too.
  static std::atomic<CoreServerImpl::handle_t> counter{0};
  return counter.fetch_add(1) + 1;
}

/// The columns of a kind's row that making a module needs, found by kind.
template <QMModule_enum Kind>
struct KindRow;
// Each row of QM_MODULE_KINDS becomes one specialization that maps the kind to its class and usage
// id. A kind without a row has only the undefined primary template, so makeKind for it does not
// compile.
#define QM_KIND_ROW(kind, value, className, method, usageIdValue, ModuleClass) \
  template <>                                                                 \
  struct KindRow<kind> {                                                      \
    using Module = ModuleClass;                                               \
    static constexpr int32_t usageId = usageIdValue;                          \
  };
QM_MODULE_KINDS(QM_KIND_ROW)
#undef QM_KIND_ROW

/// Makes a module of the kind with the extra constructor arguments.
template <QMModule_enum Kind, class... Extra>
CoreServerImpl::handle_t makeKind(CoreServerImpl& session, Extra&&... extra) {
  using Row = KindRow<Kind>;
  // The module is stored as shared_ptr<CoreBase> and driven through CoreBase calls, so a row
  // naming any other class is rejected here rather than deep inside makeModule.
  static_assert(std::is_base_of_v<CoreBase, typename Row::Module>, "a kind's class is a module facade");
  return session.makeModule<typename Row::Module>(Row::usageId, std::forward<Extra>(extra)...);
}

}  // namespace

// A null module throws before a handle is drawn, so no handle is used up by a failed entry.
CoreServerImpl::handle_t CoreServerImpl::enterModule(std::shared_ptr<CoreBase> module, int32_t usageId) {
  if (!module) QM_THROW(QMException("No module to enter in the session."));
  const handle_t handle = nextHandle();
  // The session's callers wait for the module's worker as they wait for the server.
  module->setInterruptCheck(m_connection.interruptCheck());
  // The module is held under its handle before the usage report goes out. A throwing reportUsage
  // therefore leaves the module in the map without returning its handle.
  m_modules.emplace(handle, std::move(module));
  reportUsage(usageId);
  return handle;
}

// A kind is made by naming its class in its row of QM_MODULE_KINDS and including the
// class's header above.
#define QM_DEFINE_MODULE_FACTORY(kind, value, className, method, ...) \
  CoreServerImpl::handle_t CoreServerImpl::method() { return makeKind<kind>(*this); }
// Every row gets a factory that passes no extra constructor arguments; a kind needing more gets a
// hand-written overload such as record below.
QM_MODULE_KINDS(QM_DEFINE_MODULE_FACTORY)
#undef QM_DEFINE_MODULE_FACTORY

CoreServerImpl::handle_t CoreServerImpl::record(double duration, int32_t flags) {
  // duration and flags go in as the recorder's extra arguments, placed after the API level and
  // before the base folder and session name.
  return makeKind<MOD_RECORDER>(*this, duration, flags);
}

// Plain lookup without the pending-exception check; the set overloads use it so that the value is
// queued first.
CoreBase& CoreServerImpl::findModule(handle_t handle) {
  const auto found = m_modules.find(handle);
  if (found == m_modules.end()) QM_THROW(QMException("Illegal handle."));
  return *found->second;
}

CoreBase& CoreServerImpl::getModuleByHandle(handle_t handle) {
  // A pending exception from any module thread is thrown here, even when the handle names a
  // different, healthy module.
  m_childExceptions.rethrowIfPending();
  return findModule(handle);
}

void CoreServerImpl::execute(handle_t handle) {
  CoreBase& module = getModuleByHandle(handle);
  // A stopped worker is restarted first so that execute always has a running thread to hand the
  // work to.
  if (module.isStopped()) module.start();
  module.execute();
}

void CoreServerImpl::trigger(handle_t handle) { getModuleByHandle(handle).trigger(); }
void CoreServerImpl::subscribe(handle_t handle, const std::string& path) {
  getModuleByHandle(handle).subscribe(path);
}
void CoreServerImpl::unsubscribe(handle_t handle, const std::string& path) {
  getModuleByHandle(handle).unsubscribe(path);
}
void CoreServerImpl::save(handle_t handle, const std::string& fileName) { getModuleByHandle(handle).save(fileName); }

std::string CoreServerImpl::takeSaveFailure(handle_t handle) { return getModuleByHandle(handle).takeSaveFailure(); }
void CoreServerImpl::finish(handle_t handle) { getModuleByHandle(handle).finish(); }
bool CoreServerImpl::finished(handle_t handle) { return getModuleByHandle(handle).finished(); }
double CoreServerImpl::progress(handle_t handle) { return getModuleByHandle(handle).progress(); }
void CoreServerImpl::read(handle_t handle, CoreNodeTree& tree) { getModuleByHandle(handle).read(tree); }
void CoreServerImpl::get(handle_t handle, const std::string& path, CoreNodeTree& tree) {
  getModuleByHandle(handle).get(path, tree);
}
int64_t CoreServerImpl::getInt(handle_t handle, const std::string& path) {
  return getModuleByHandle(handle).getInt(path);
}
double CoreServerImpl::getDouble(handle_t handle, const std::string& path) {
  return getModuleByHandle(handle).getDouble(path);
}
std::string CoreServerImpl::getString(handle_t handle, const std::string& path) {
  return getModuleByHandle(handle).getString(path);
}
std::vector<std::string> CoreServerImpl::listNodes(handle_t handle, const std::string& path, uint32_t flags) {
  return getModuleByHandle(handle).listNodes(path, flags);
}
std::string CoreServerImpl::listNodesJSON(handle_t handle, const std::string& path, uint32_t flags) {
  return getModuleByHandle(handle).listNodesJSON(path, flags);
}
std::string CoreServerImpl::nodeHelp(handle_t handle, const std::string& path) {
  // Flags 0 is passed, so the help covers exactly what listNodesJSON returns for path with no
  // listing options.
  return formatNodeHelp(getModuleByHandle(handle).listNodesJSON(path, 0));
}

void CoreServerImpl::clear(handle_t handle) {
  // stop runs before erase. If stop or the pending-exception check throws, the module stays held
  // under its handle.
  getModuleByHandle(handle).stop();
  m_modules.erase(handle);  // the map is the module's only owner: it ends here
}

void CoreServerImpl::set(handle_t handle, const std::string& path, const std::string& value) {
  // An unknown handle throws here, before the rethrow, so the pending exception stays pending.
  // Otherwise the value is queued on the module even when an exception is pending, and that
  // exception is then thrown.
  findModule(handle).set(path, value);
  m_childExceptions.rethrowIfPending();
}
void CoreServerImpl::set(handle_t handle, const std::string& path, int64_t value) {
  findModule(handle).set(path, value);
  m_childExceptions.rethrowIfPending();
}
void CoreServerImpl::set(handle_t handle, const std::string& path, double value) {
  findModule(handle).set(path, value);
  m_childExceptions.rethrowIfPending();
}
void CoreServerImpl::set(handle_t handle, const std::string& path, std::complex<double> value) {
  findModule(handle).set(path, value);
  m_childExceptions.rethrowIfPending();
}
void CoreServerImpl::set(handle_t handle, const std::string& path, const CoreVectorData& value) {
  findModule(handle).set(path, value);
  m_childExceptions.rethrowIfPending();
}

}  // namespace impl
}  // namespace quelmar
