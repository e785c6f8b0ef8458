#pragma once
#include <memory>

namespace quelmar {
namespace impl {
class QMBaseImpl;
}

/// Facade of an object with a worker thread and child objects. Holds the
/// implementation; releasing the last facade ends the worker loop, and the
/// implementation is then destroyed on its own thread. Subclasses call start() at
/// the end of their construction.
class QMBase {
 public:
  explicit QMBase(std::shared_ptr<impl::QMBaseImpl> impl);
  QMBase(const QMBase&) = delete;
  QMBase& operator=(const QMBase&) = delete;
  virtual ~QMBase();

  virtual void start();
  virtual void stop();
  virtual void onThreadStart() = 0;
  virtual void run() = 0;
  virtual bool isIllegal() const;
  virtual bool isStopped() const;
  /// Dumps this object and then every child, depth first, at severity "status".
  virtual void logClassData() const;

  const std::shared_ptr<impl::QMBaseImpl>& implementation() const noexcept { return m_impl; }

 protected:
  std::shared_ptr<impl::QMBaseImpl> m_impl;
};

}  // namespace quelmar
