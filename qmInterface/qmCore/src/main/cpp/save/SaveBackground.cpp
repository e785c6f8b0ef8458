/*
 * Forwards each call of the saver facade to the SaveBackgroundImpl that the constructor creates
 * and hands to QMBase. Thread start, the run loop, queueing, the pending count, failures and the
 * done listener all live in that implementation. saver() recovers the typed implementation from
 * m_impl.
 */
#include "SaveBackground.h"

#include "SaveBackgroundImpl.h"

#include <memory>
#include <utility>

namespace quelmar {

// The writers and the session folder go into the implementation, which builds its save interface
// from them.
SaveBackground::SaveBackground(const std::string& threadName, ThreadExceptionSlot* exceptionSlot,
                               const std::string& sessionFolder, SaveFormatWriters writers)
    : QMBase(std::make_shared<impl::SaveBackgroundImpl>(threadName, exceptionSlot, sessionFolder,
                                                        std::move(writers))) {}

void SaveBackground::onThreadStart() { saver()->onThreadStart(); }

void SaveBackground::run() { saver()->run(); }

uint64_t SaveBackground::queueSave(CoreNodeTree& tree, const std::string& saveName,
                                   const FileFormatProperties& properties) {
  return saver()->queueSave(tree, saveName, properties);
}

uint64_t SaveBackground::queueResult(const CoreNodeTree& tree, const std::string& saveName,
                                     const FileFormatProperties& properties, const std::string& moduleName,
                                     const std::string& deviceType) {
  return saver()->queueResult(tree, saveName, properties, moduleName, deviceType);
}

uint64_t SaveBackground::pendingCount() { return saver()->pendingCount(); }

std::string SaveBackground::takeFailure() { return saver()->takeFailure(); }

void SaveBackground::setDoneListener(std::function<void()> listener) { saver()->setDoneListener(std::move(listener)); }

// A static cast suffices because m_impl is set only by the constructor above.
std::shared_ptr<impl::SaveBackgroundImpl> SaveBackground::saver() const {
  // Always a SaveBackgroundImpl: the constructor makes no other.
  return std::static_pointer_cast<impl::SaveBackgroundImpl>(m_impl);
}

}  // namespace quelmar
