// The facade's node calls (straight to the session's connection) and its module calls
// (through the session's modules by handle).
#include "CoreServer.h"

#include "CoreServerImpl.h"
#include "QMVectorRef.h"
#include "SampleRecords.h"


namespace quelmar {

// Every node call here goes through session(), which throws when open() has made no session, and
// then straight to the connection. Scalar reads assign the returned value only after the call
// returns, so a throwing read leaves the caller's value as it was.
void CoreServer::getDouble(const std::string& path, double& value) { value = session().connection().getDouble(path); }
void CoreServer::getInt(const std::string& path, int64_t& value) { value = session().connection().getInt(path); }
void CoreServer::getComplex(const std::string& path, std::complex<double>& value) {
  value = session().connection().getComplex(path);
}
// Byte and string reads hand the caller's container to the connection, unlike the scalar reads,
// which assign a returned value.
void CoreServer::getByte(const std::string& path, std::vector<uint8_t>& value) {
  session().connection().getByte(path, value);
}
void CoreServer::getString(const std::string& path, std::string& value) {
  session().connection().getString(path, value);
}
void CoreServer::getSample(const std::string& path, qmDemodSample& value) {
  value = session().connection().getSample(path);
}
void CoreServer::getDIO(const std::string& path, qmDioSample& value) {
  // Only timestamp and bits are copied into value; any other field of the caller's qmDioSample
  // keeps what it held.
  const qmDioSample read = session().connection().getDIO(path);
  value.timestamp = read.timestamp;
  value.bits = read.bits;
}
void CoreServer::getAuxInSample(const std::string& path, qmAuxInSample& value) {
  value = session().connection().getAuxInSample(path);
}

void CoreServer::setDouble(const std::string& path, double value) { session().connection().setDouble(path, value); }
void CoreServer::setInt(const std::string& path, int64_t value) { session().connection().setInt(path, value); }
void CoreServer::setComplex(const std::string& path, std::complex<double> value) {
  // The connection takes a complex value as two doubles, so 1+2i is sent as 1.0 and 2.0.
  session().connection().setComplex(path, value.real(), value.imag());
}
void CoreServer::setByte(const std::string& path, const std::vector<uint8_t>& value) {
  session().connection().setByte(path, value);
}
void CoreServer::setString(const std::string& path, const std::string& value) {
  session().connection().setString(path, value);
}
void CoreServer::setVector(const std::string& path, const void* data, QMVectorElementType_enum elementType,
                           std::size_t count) {
  // No CoreVectorData is built here: the raw pointer, element type and count go to the connection
  // as given.
  session().connection().setVector(path, data, elementType, count);
}
void CoreServer::asyncSetDouble(const std::string& path, double value) {
  session().connection().asyncSetDouble(path, value);
}
void CoreServer::asyncSetInt(const std::string& path, int64_t value) {
  session().connection().asyncSetInt(path, value);
}
void CoreServer::asyncSetString(const std::string& path, const std::string& value) {
  session().connection().asyncSetString(path, value);
}
// The in-out value is sent, then replaced by whatever double the connection returns for the set.
void CoreServer::syncSetDouble(const std::string& path, double& value) {
  value = session().connection().syncSetDouble(path, value);
}
void CoreServer::syncSetInt(const std::string& path, int64_t& value) {
  value = session().connection().syncSetInt(path, value);
}
void CoreServer::syncSetString(const std::string& path, std::string& value) {
  // Unlike the numeric syncSet calls, the string is passed by reference to the connection rather
  // than assigned from a return.
  session().connection().syncSetString(path, value);
}
// These two bracket the transactionalSet calls below. This file keeps no transaction state of its
// own, so pairing them is up to the caller.
void CoreServer::beginTransaction() { session().connection().beginTransaction(); }
void CoreServer::endTransaction() { session().connection().endTransaction(); }
void CoreServer::transactionalSetDouble(const std::string& path, double value) {
  session().connection().transactionalSetDouble(path, value);
}
void CoreServer::transactionalSetComplex(const std::string& path, std::complex<double> value) {
  session().connection().transactionalSetComplex(path, value.real(), value.imag());
}
void CoreServer::transactionalSetInt(const std::string& path, int64_t value) {
  session().connection().transactionalSetInt(path, value);
}
void CoreServer::transactionalSetByte(const std::string& path, const std::vector<uint8_t>& value) {
  session().connection().transactionalSetByte(path, value);
}
void CoreServer::transactionalSetVector(const std::string& path, const void* data,
                                        QMVectorElementType_enum elementType, std::size_t count) {
  session().connection().transactionalSetVector(path, data, elementType, count);
}
// These path-only overloads subscribe on the connection; the handle overloads further down
// subscribe a module instead.
void CoreServer::subscribe(const std::string& path) { session().connection().subscribe(path); }
void CoreServer::unsubscribe(const std::string& path) { session().connection().unsubscribe(path); }
void CoreServer::getAsEvent(const std::string& path) { session().connection().getAsEvent(path); }
qmNode::Ptr_t CoreServer::pollEvent(uint32_t timeoutMs) { return session().connection().pollEvent(timeoutMs); }
void CoreServer::programRT(const std::string& device, const std::string& fileName) {
  session().connection().programRT(device, fileName);
}

// QM_MODULE_KINDS expands this macro once per module kind. Each expansion defines a facade method
// named by the fourth argument that returns the handle from the session's method of the same name;
// the other arguments go unused.
#define QM_CORE_SERVER_FACTORY(kind, value, className, factory, ...) \
  CoreServer::handle_t CoreServer::factory() { return session().factory(); }
QM_MODULE_KINDS(QM_CORE_SERVER_FACTORY)
#undef QM_CORE_SERVER_FACTORY
CoreServer::handle_t CoreServer::record(double duration, int32_t flags) { return session().record(duration, flags); }

// Module calls from here on take a handle returned by one of the factories or by record, and hand
// it to the session together with the rest of the arguments.
void CoreServer::execute(handle_t handle) { session().execute(handle); }
void CoreServer::trigger(handle_t handle) { session().trigger(handle); }
void CoreServer::subscribe(handle_t handle, const std::string& path) { session().subscribe(handle, path); }
void CoreServer::unsubscribe(handle_t handle, const std::string& path) { session().unsubscribe(handle, path); }
void CoreServer::save(handle_t handle, const std::string& fileName) { session().save(handle, fileName); }
// A non-empty failure also becomes the facade's last error, so getLastError can report it. An
// empty one leaves the previous last error in place.
std::string CoreServer::takeSaveFailure(handle_t handle) {
  std::string failure = session().takeSaveFailure(handle);
  if (!failure.empty()) setLastError(failure);
  return failure;
}
void CoreServer::finish(handle_t handle) { session().finish(handle); }
// finished and progress assign the session's result only after it returns, as the scalar node
// reads do.
void CoreServer::finished(handle_t handle, bool& value) { value = session().finished(handle); }
void CoreServer::progress(handle_t handle, double& value) { value = session().progress(handle); }
void CoreServer::clear(handle_t handle) { session().clear(handle); }
void CoreServer::read(handle_t handle, CoreNodeTree& tree) { session().read(handle, tree); }
void CoreServer::get(handle_t handle, const std::string& path, CoreNodeTree& tree) {
  session().get(handle, path, tree);
}
int64_t CoreServer::getInt(handle_t handle, const std::string& path) { return session().getInt(handle, path); }
double CoreServer::getDouble(handle_t handle, const std::string& path) { return session().getDouble(handle, path); }
std::string CoreServer::getString(handle_t handle, const std::string& path) {
  return session().getString(handle, path);
}
std::vector<std::string> CoreServer::listNodes(handle_t handle, const std::string& path, uint32_t flags) {
  return session().listNodes(handle, path, flags);
}
std::string CoreServer::listNodesJSON(handle_t handle, const std::string& path, uint32_t flags) {
  return session().listNodesJSON(handle, path, flags);
}
std::string CoreServer::nodeHelp(handle_t handle, const std::string& path) {
  return session().nodeHelp(handle, path);
}
void CoreServer::set(handle_t handle, const std::string& path, const std::string& value) {
  session().set(handle, path, value);
}
void CoreServer::set(handle_t handle, const std::string& path, int64_t value) { session().set(handle, path, value); }
void CoreServer::set(handle_t handle, const std::string& path, double value) { session().set(handle, path, value); }
void CoreServer::set(handle_t handle, const std::string& path, std::complex<double> value) {
  session().set(handle, path, value);
}
void CoreServer::setVector(handle_t handle, const std::string& path, const void* data,
                           QMVectorElementType_enum elementType, std::size_t count) {
  // The element type is judged before the session or the handle is looked at.
  const CoreVectorData value = makeVectorData(data, elementType, count);
  session().set(handle, path, value);
}

}  // namespace quelmar
