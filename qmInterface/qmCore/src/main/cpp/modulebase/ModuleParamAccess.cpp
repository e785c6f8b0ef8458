/*
 * Turns API calls on module parameters into queued sets and immediate reads. Each set resolves the
 * path through the registry with checkedParam, checks the parameter's kind and read-only flag, and
 * pushes a typed entry onto the queue without waiting for the worker. Reads go through get, which
 * has the worker apply any pending sets through the hand-over and then builds the nodes under the
 * registry mutex. The typed getters then take the last sample from the one node stored under the
 * path's key.
 */
#include "ModuleParamAccess.h"

#include "ModuleParamInt.h"
#include "ModuleParamQueue.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamVector.h"
#include "ModulePathRegex.h"
#include "QMClientException.h"
#include "ValueNodes.h"

#include <boost/current_function.hpp>

namespace quelmar {

namespace {

// Every path error is a QMAPIException reading "Path <path> <what>", for example "Path /rate is
// read-only.", reported with the caller's function and line.
[[noreturn]] void throwPathError(const std::string& path, const std::string& what, const char* function, int line) {
  throwApiException(QMAPIException("Path " + path + " " + what), function, __FILE__, line);
}

// Yields the newest record of a qmData<R> node: the last sample of the last chunk, or lastSample()
// when there are no chunks or the last chunk is empty. False means the node holds another type, so
// callers can try the next one.
template <class R>
bool lastRecord(qmNode& node, R& record) {
  auto* typed = dynamic_cast<qmData<R>*>(&node);
  if (typed == nullptr) return false;
  if (typed->chunks().empty() || typed->chunks().back()->samples.empty()) {
    record = typed->lastSample();
  } else {
    record = typed->chunks().back()->samples.back();
  }
  return true;
}

}  // namespace

ModuleParamAccess::ModuleParamAccess(ModuleParamRegistry& registry, ModuleParamQueue& queue,
                                     ModuleSetHandOver& handOver)
    : m_registry(registry), m_queue(queue), m_handOver(handOver) {}

std::shared_ptr<ModuleParamBase> ModuleParamAccess::checkedParam(const std::string& path, const char* function,
                                                                 int line) {
  // An error stored while an earlier queued set was applied surfaces here, before the new path is
  // even looked up.
  m_queue.rethrowApplyError();
  std::shared_ptr<ModuleParamBase> param = m_registry.find(m_registry.parameterKey(path));
  if (!param) throwPathError(path, "not found.", function, line);
  return param;
}

void ModuleParamAccess::set(const std::string& path, const std::string& value) {
  auto param = checkedParam(path, BOOST_CURRENT_FUNCTION, __LINE__);
  // This kind check comes before the read-only check, so a read-only number parameter given text
  // reports "is not a string parameter.".
  auto stringParam = std::dynamic_pointer_cast<ModuleParamString>(param);
  if (!stringParam) throwPathError(path, "is not a string parameter.", BOOST_CURRENT_FUNCTION, __LINE__);
  if (param->isReadOnly()) throwPathError(path, "is read-only.", BOOST_CURRENT_FUNCTION, __LINE__);
  m_queue.push(QueuedStringSet{stringParam, value});
}

// Numbers get no kind check, because every parameter kind overrides both number setters.
void ModuleParamAccess::set(const std::string& path, int64_t value) {
  auto param = checkedParam(path, BOOST_CURRENT_FUNCTION, __LINE__);
  if (param->isReadOnly()) throwPathError(path, "is read-only.", BOOST_CURRENT_FUNCTION, __LINE__);
  m_queue.push(QueuedIntSet{param, value});
}

void ModuleParamAccess::set(const std::string& path, double value) {
  auto param = checkedParam(path, BOOST_CURRENT_FUNCTION, __LINE__);
  if (param->isReadOnly()) throwPathError(path, "is read-only.", BOOST_CURRENT_FUNCTION, __LINE__);
  m_queue.push(QueuedDoubleSet{param, value});
}

// The value is never read, but the path is still checked so that an unknown or read-only path
// reports that error first.
void ModuleParamAccess::set(const std::string& path, std::complex<double>) {
  auto param = checkedParam(path, BOOST_CURRENT_FUNCTION, __LINE__);
  if (param->isReadOnly()) throwPathError(path, "is read-only.", BOOST_CURRENT_FUNCTION, __LINE__);
  // Queuing it would report success for a value that is never applied.
  throwPathError(path, "does not accept complex values.", BOOST_CURRENT_FUNCTION, __LINE__);
}

void ModuleParamAccess::set(const std::string& path, const CoreVectorData& value) {
  auto param = checkedParam(path, BOOST_CURRENT_FUNCTION, __LINE__);
  if (param->isReadOnly()) throwPathError(path, "is read-only.", BOOST_CURRENT_FUNCTION, __LINE__);
  auto vectorParam = std::dynamic_pointer_cast<ModuleParamVectorBase>(param);
  if (!vectorParam) throwPathError(path, "is not a vector parameter.", BOOST_CURRENT_FUNCTION, __LINE__);
  // Refused here, where the caller still waits, rather than later on the worker.
  if (value.elementType == kVectorElementTypeText) {
    throwPathError(path, "does not accept a text vector (element type 6); send numbers.", BOOST_CURRENT_FUNCTION,
                   __LINE__);
  }
  m_queue.push(QueuedVectorSet{vectorParam, value});
}

void ModuleParamAccess::applyPendingSets() {
  // With nothing queued there is no hand-over, so the caller does not wait on the worker.
  if (m_queue.pendingCount() != 0) m_handOver.handOverQueuedSets();
}

void ModuleParamAccess::get(const std::string& path, CoreNodeTree& result) {
  m_queue.rethrowApplyError();
  applyPendingSets();
  const std::string key = m_registry.parameterKey(path);
  result.clear();
  // The registry mutex is held while nodes are made and while the map is walked.
  std::lock_guard<std::recursive_mutex> lock(m_registry.mutex());
  // Without "*" the key is looked up directly, and an unknown key leaves result empty instead of
  // throwing.
  if (key.find('*') == std::string::npos) {
    if (auto param = m_registry.find(key)) result[param->path] = param->makeNode();
    return;
  }
  const ModulePathRegex pattern(key, true);
  for (const auto& entry : m_registry.params()) {
    if (pattern.matches(entry.first)) result[entry.first] = entry.second->makeNode();
  }
}

qmNode::Ptr_t ModuleParamAccess::findNode(const std::string& path, const char* function, int line) {
  CoreNodeTree tree;
  get(path, tree);
  // The tree is keyed by each parameter's path, so a wildcard key never matches and ends in
  // QMAPINotFoundException.
  const auto found = tree.find(m_registry.parameterKey(path));
  if (found == tree.end()) throwApiNotFoundException(QMAPINotFoundException(path), function, __FILE__, line);
  return found->second;
}

int64_t ModuleParamAccess::getInt(const std::string& path) {
  const qmNode::Ptr_t node = findNode(path, BOOST_CURRENT_FUNCTION, __LINE__);
  CoreInteger integer;
  if (lastRecord(*node, integer)) return integer.value;
  CoreDouble number;
  // A double node read as an integer is truncated: 3.9 gives 3 and -3.9 gives -3.
  if (lastRecord(*node, number)) return truncateToInt64(number.value);
  throwApiException(QMAPIException("Illegal data type during processsing of get command."), BOOST_CURRENT_FUNCTION,
                    __FILE__, __LINE__);
}

double ModuleParamAccess::getDouble(const std::string& path) {
  const qmNode::Ptr_t node = findNode(path, BOOST_CURRENT_FUNCTION, __LINE__);
  CoreDouble number;
  if (lastRecord(*node, number)) return number.value;
  CoreInteger integer;
  if (lastRecord(*node, integer)) return static_cast<double>(integer.value);
  throwApiException(QMAPIException("Illegal data type during processsing of get command."), BOOST_CURRENT_FUNCTION,
                    __FILE__, __LINE__);
}

std::string ModuleParamAccess::getString(const std::string& path) {
  const qmNode::Ptr_t node = findNode(path, BOOST_CURRENT_FUNCTION, __LINE__);
  std::string text;
  // A text node may hold plain strings or CoreString records, so both are tried in turn.
  if (lastRecord(*node, text)) return text;
  CoreString record;
  if (lastRecord(*node, record)) return record.value;
  throwApiException(QMAPIException("Illegal data type during processsing of get command."), BOOST_CURRENT_FUNCTION,
                    __FILE__, __LINE__);
}

}  // namespace quelmar
