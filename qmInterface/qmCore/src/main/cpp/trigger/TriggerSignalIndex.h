#pragma once
// Which number of a sample a trigger source selects, and which trigger line.
#include <cstddef>

namespace quelmar {

class PathSignalPair;

/// signalIndexFromNode's answer for a trigger line: hwTriggerIndexFromNode gives the line.
constexpr std::size_t kHwTriggerSignalIndex = 254;

/// The sample field that the source's signal names on its node (0 x ... 8 dio, 9 a
/// counter's value, kHwTriggerSignalIndex a trigger line). Path and name are compared in
/// lower case. Throws QMAPIException "Illegal source path/signal for trigger: <source>."
/// for a node or name without a row.
std::size_t signalIndexFromNode(const PathSignalPair& source);

/// The bit mask of the trigger line that the source's signal names in the sample's
/// trigger field. Throws QMAPIException "Illegal source path/signal for HW trigger:
/// <source>." for a node or name without a row.
std::size_t hwTriggerIndexFromNode(const PathSignalPair& source);

}  // namespace quelmar
