#pragma once
// The factory that picks the node kind for a server value-type code.
#include "QMAPIVersion.h"
#include "QMEvent.h"
#include "qmNode.h"

namespace quelmar {

/// A new node of the kind for the value-type code, with the default time base and
/// flags, the code's timestamped flag and one empty chunk. Code 38 gives a
/// byte-array node below API level 6 and a string node from level 6 on. A code
/// without a node kind throws QMException with the default message.
qmNode::Ptr_t createEmptyNode(QMValueType_enum type, QMAPIVersion_enum apiLevel);

}  // namespace quelmar
