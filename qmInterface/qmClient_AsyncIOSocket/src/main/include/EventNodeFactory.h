#pragma once
// How the high-level get turns server events into nodes. The node kinds live in the
// node library, above this one, so that library hands its two functions down here.
#include "QMAPIVersion.h"
#include "QMEvent.h"

#include <memory>

namespace quelmar {

class qmNode;

struct EventNodeFactory {
  /// A new empty node of the kind that fits an event's value type; throws for a value
  /// type without a node kind.
  std::shared_ptr<qmNode> (*create)(QMValueType_enum valueType, QMAPIVersion_enum apiLevel) = nullptr;
  /// Appends one event to a node that create made.
  void (*append)(qmNode& node, const QMEvent& event) = nullptr;
};

/// Installs the factory for every session of the process (the node library does this
/// before its first high-level get). Any thread may call it; the last call wins.
void setEventNodeFactory(const EventNodeFactory& factory);
/// The installed factory; both functions are null until one is installed.
EventNodeFactory eventNodeFactory();

}  // namespace quelmar
