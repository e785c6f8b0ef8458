#pragma once
// The input nodes of the recorder: which node kind each value type gets, and the
// alignment of their first samples.
#include "CoreNodeTree.h"
#include "QMAPIVersion.h"
#include "qmNode.h"

#include <cstdint>
#include <string>

namespace quelmar {
namespace impl {

/// A new input node (no chunk) for events of valueType on path, or null for a value
/// type the recorder does not record (complex values, trigger samples, unknown codes).
/// PID and boxcar streams of doubles are marked equisampled.
qmNode::Ptr_t makeRecorderInputNode(uint32_t valueType, QMAPIVersion_enum apiLevel, const std::string& path);

/// Gives an input node its two buffer periods, empty and with no stream position to
/// continue from, handling sample loss as the kInputFlag* bits of inputFlags ask. A new
/// node gets them once; a run that starts after the last one ended gets them anew.
void setUpInputBuffers(qmNode& node, uint32_t inputFlags);

/// Drops the samples before one common first timestamp in every node; true when every
/// node then starts there (an empty tree: true).
bool alignNodeTimestamps(CoreNodeTree& tree);

}  // namespace impl
}  // namespace quelmar
