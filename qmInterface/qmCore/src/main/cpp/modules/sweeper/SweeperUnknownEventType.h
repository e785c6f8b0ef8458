#pragma once
// The error of an event whose value type has no statistics kind. Its own type, so
// that the sweep can drop such a stream by catching it, while every other error of
// the same calls still ends the sweep.
#include "QMException.h"

namespace quelmar {
namespace impl {

class SweeperUnknownEventType : public QMException {
 public:
  SweeperUnknownEventType() : QMException("Unknown event type.") {}
};

}  // namespace impl
}  // namespace quelmar
