/*
 * Holds one process-wide EventNodeFactory behind a mutex. setEventNodeFactory replaces it by
 * assignment, and eventNodeFactory hands out a copy taken under the same lock, so no caller keeps
 * a reference to the shared instance.
 */
#include "EventNodeFactory.h"

#include <mutex>

namespace quelmar {

namespace {
std::mutex& factoryMutex() {
  static std::mutex mutex;
  return mutex;
}
EventNodeFactory& installedFactory() {  // guarded by factoryMutex()
  static EventNodeFactory factory;
  return factory;
}
}  // namespace

void setEventNodeFactory(const EventNodeFactory& factory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  installedFactory() = factory;
}

EventNodeFactory eventNodeFactory() {
  std::lock_guard<std::mutex> lock(factoryMutex());
  return installedFactory();
}

}  // namespace quelmar
