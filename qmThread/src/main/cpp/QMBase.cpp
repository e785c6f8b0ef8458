#include "QMBase.h"

#include "QMBaseImpl.h"

#include <cassert>
#include <utility>

namespace quelmar {

QMBase::QMBase(std::shared_ptr<impl::QMBaseImpl> impl) : m_impl(std::move(impl)) {
  assert(m_impl && "a facade needs its implementation");
  // The worker only holds a weak reference, so releasing the last facade ends it.
  m_impl->createThread(m_impl);
}

QMBase::~QMBase() = default;

void QMBase::start() { m_impl->start(); }

void QMBase::stop() { m_impl->stop(); }

bool QMBase::isIllegal() const { return m_impl->isIllegal(); }

bool QMBase::isStopped() const { return m_impl->isStopped(); }

void QMBase::logClassData() const {
  m_impl->logClassData();
  m_impl->forEachChild([](const QMBase& child) { child.logClassData(); });
}

}  // namespace quelmar
