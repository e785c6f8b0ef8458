#pragma once
// Evaluation of the "${expression}" parts of rule property texts.
#include "NodePropsBases.h"

namespace quelmar {

/// Maximum number of expressions replaced in one text: a result that reproduces its own
/// expression would otherwise be expanded without end.
constexpr int kMaxExpansionsPerText = 100;

/// The same names with every "${expression}" replaced by its value, leftmost first and
/// rescanning after each replacement; the match groups are bound as p0, p1, ... before
/// the first evaluation. Any thread (serialised on the process-wide parser).
PropertyMap expandProperties(const PropertyMap& plainProperties, const RuleMatch& match);

}  // namespace quelmar
