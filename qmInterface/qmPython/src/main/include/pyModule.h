#pragma once
// The Python face of one measurement module: a small copyable value that Python
// holds by value in the module classes (RecorderModule, SweeperModule, ...). It owns
// no module state: every call is forwarded with the module's handle to the parent
// session, and refused once the parent qmDAQServer object is gone.
#include "PyPrelude.h"
#include "CoreServer.h"
#include "ModuleKinds.h"
#include "PyArgs.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

/// The parent's alive record, defined beside the session object (pyDAQServer). The
/// wrapper only calls `bool isAlive() const`. The list form of `set` calls it again
/// while the interpreter lock is released, so the flag must be readable from any
/// thread (an atomic flag).
class pyDAQServerAlive;

/// Wrapper of one module of kind ModuleType.
///
/// Made only by the module factories of the session object:
///   pyModule<MOD_RECORDER>(sessionPtr, sessionPtr->record(), alivePtr)
/// where sessionPtr is the parent's std::shared_ptr<CoreServer> and alivePtr its
/// shared alive record. The wrapper keeps the session only weakly: it never keeps a
/// dead parent's session alive, but the list form of `set` holds it for the span of
/// its lock-free phase, so a parent dropped by another thread meanwhile cannot free
/// the session under a running set.
///
/// Copies share the handle cell and the alive record; the last copy still bound to the
/// module clears it when destroyed. Every Python-visible member first checks that the
/// parent is alive, then takes the handle, then makes one session call. All members
/// need the interpreter lock; errors are QMException (RuntimeError in Python) unless
/// noted. The class has no lock: calls on one module are serialised by the module.
template <QMModule_enum ModuleType>
class pyModule {
 public:
  using handle_t = CoreServer::handle_t;

  pyModule(const std::shared_ptr<CoreServer>& server, handle_t handle,
           std::shared_ptr<const pyDAQServerAlive> alive);
  pyModule(const pyModule&) = default;
  pyModule& operator=(const pyModule&) = default;
  /// Clears the module when this is the last copy bound to it; never throws.
  ~pyModule();

  /// The module's handle; QMException "Illegal handle." once this copy was cleared.
  handle_t getHandle() const;

  // Control calls.
  void execute();
  void trigger();
  bool finished();
  void finish();
  /// The progress as a one-element float64 numpy array.
  boost::python::object progress();
  /// Stops and removes the module; a cleared copy returns at once. The handle is
  /// dropped only after the session call succeeded.
  void clear();
  void subscribe(const python::TextArg& path);
  void unsubscribe(const python::TextArg& path);
  void save(const python::TextArg& fileName);

  // Reads.
  boost::python::object read(bool flat);
  boost::python::object get(const python::TextArg& path, bool flat);
  int64_t getInt(const python::TextArg& path);
  double getDouble(const python::TextArg& path);
  boost::python::object getString(const python::TextArg& path);
  /// Strict UTF-8 decoding: invalid bytes raise UnicodeDecodeError.
  boost::python::object getStringUnicode(const python::TextArg& path);

  // Sets. The path/value form picks the kind by the first conversion that accepts the
  // value: double, complex, text, 64-bit integer, else a vector.
  void set(const python::TextArg& path, const boost::python::object& value);
  /// A sequence of (path, value) pairs, converted first, then applied in order with
  /// the interpreter lock released; no transaction.
  void set(const boost::python::object& items);
  void setDouble(const std::string& path, double value);
  void setComplex(const std::string& path, std::complex<double> value);
  void setInt(const std::string& path, int64_t value);
  /// Sent as UTF-8. Texts from Python are checked before (pythonToWideText), so the
  /// cut at a NUL and the dropped surrogates of wideTextToUtf8 never apply to them.
  void setString(const std::string& path, std::wstring value);
  /// A text already in UTF-8 and checked as a TextArg.
  void setUtf8String(const std::string& path, const std::string& text);
  void set_vector(const std::string& path, const boost::python::object& value);
  /// One vector set on an already converted view; the interpreter lock may be released.
  void setVectorData(const std::string& path, const void* data, QMVectorElementType_enum elementType,
                     std::size_t count);

  // Listing and help (raw methods: the whole argument tuple, module object first).
  static boost::python::list listNodes(const boost::python::tuple& args, const boost::python::dict& kwargs);
  static boost::python::str listNodesJSON(const boost::python::tuple& args, const boost::python::dict& kwargs);
  /// Prints the help text of the parameters matching path to Python's stdout.
  void nodeHelp(const python::TextArg& path);

  /// The parent's session for the span of one call; throws the alive error when the
  /// parent is gone. Does not check the alive flag itself.
  std::shared_ptr<CoreServer> lockSession(const char* aliveMessage) const;
  /// True while the parent object exists.
  bool isParentAlive() const;

 private:
  std::weak_ptr<CoreServer> m_server;
  std::shared_ptr<const handle_t> m_handle;  // empty once this copy was cleared
  std::shared_ptr<const pyDAQServerAlive> m_alive;
};

// Every kind is compiled once, in the wrapper's own sources.
#define QM_EXTERN_PY_MODULE(kind, ...) extern template class pyModule<kind>;
QM_MODULE_KINDS(QM_EXTERN_PY_MODULE)
#undef QM_EXTERN_PY_MODULE

}  // namespace quelmar
