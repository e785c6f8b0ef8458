#pragma once
// The trigger a module keeps for one node: a working kind for the trigger source's node
// when its data and the trigger type have one, the never-firing base otherwise.
#include "qmTrigger.h"

#include <string>

namespace quelmar {

struct QMEvent;
struct TriggerSettings;

/// Which module's table: the data acquisition module also takes complex values (base
/// trigger) and trigger samples (hardware trigger for every trigger type).
enum class TriggerCreationTable { Recorder, DataAcquisition };

/// The trigger for the node at path (lower case) whose event just arrived. Only the
/// event's value type is read. timeBase is the node's seconds per tick; settings must
/// outlive the trigger, which reads it (and its bandwidth) at every element. The
/// level-based kinds fix their interpolation from settings' grid mode now.
/// Throws QMException "Unknown event type." when path is the trigger source and the
/// value type has no row in the table.
qmTrigger::Ptr_t createNodeTrigger(const std::string& path, const QMEvent& event, TriggerSettings& settings,
                                   double timeBase, TriggerCreationTable table = TriggerCreationTable::Recorder);

}  // namespace quelmar
