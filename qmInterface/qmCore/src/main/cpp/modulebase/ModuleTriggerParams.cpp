/*
 * Gives the shared trigger settings their starting values, then declares one parameter per shared
 * trigger field in a module's registry, each path being the module's prefix plus a fixed name.
 * Integer fields become unsigned parameters. Double fields are bound or unbound as their rule
 * says. The trigger node string goes through makeParam or, when not bound, addStringParam. Every
 * rule's limits and reaction pass through as given, and no parameter gets flags.
 */
#include "ModuleTriggerParams.h"

#include "ModuleParamRegistry.h"
#include "ModuleValueDblRef.h"
#include "ModuleValueStrRef.h"

#include <utility>

namespace quelmar {

namespace {

constexpr int32_t kNoFlags = 0;

using IntRule = ModuleTriggerParams::Rule<int64_t>;
using DoubleRule = ModuleTriggerParams::Rule<double>;

// Counts, types and bit fields are unsigned on the module's interface, even where the
// trigger settings keep them in signed fields: no negative value reaches the run loop.
template <class T>
void declareUnsigned(ModuleParamRegistry& r, std::shared_ptr<ModuleParamInt>& handle, const std::string& name,
                     T& member, const IntRule& rule) {
  // Only the limits and the reaction of the rule are used; the rule's bound flag is never read for
  // integer fields.
  r.makeUnsignedParam(handle, name, member, rule.limits, kNoFlags, rule.onChange);
}

void declareDouble(ModuleParamRegistry& r, std::shared_ptr<ModuleParamDouble>& handle, const std::string& name,
                   double& member, const DoubleRule& rule) {
  // A bound rule attaches a ModuleValueDblRef on the settings field. An unbound one goes through
  // makeUnboundParam, so the field is left for the rule's reaction to update.
  if (rule.bound) {
    r.makeParam(handle, name, member, std::make_unique<ModuleValueDblRef<double>>(member), rule.limits, kNoFlags,
                rule.onChange);
  } else {
    r.makeUnboundParam(handle, name, member, rule.limits, kNoFlags, rule.onChange);
  }
}

}  // namespace

ModuleTriggerParams::ModuleTriggerParams() {
  TriggerSettings& s = settings;
  // Fields not assigned here keep whatever TriggerSettings gives them; for example, delay starts
  // at -0.001 and holdoff time at 0.2.
  s.type = 1;
  s.edge = 1;
  s.signalIndex = 2;
  s.eventCountMode = 1;
  s.count = 1;
  s.holdoffTime = 0.2;
  s.delay = -0.001;
  s.duration = 0.01;
  s.bits = 1;
  s.bitmask = 1;
  s.hwTriggerIndex = 4;
  s.pulseMax = 0.001;
  s.gridOperation = 1;
  s.gridCols = 512;
  s.gridRows = 1;
  s.gridRepetitions = 1;
}

ModuleTriggerParams::~ModuleTriggerParams() = default;

void ModuleTriggerParams::declareSharedTriggerParams(ModuleParamRegistry& r, const Rules& rules) {
  TriggerSettings& s = settings;
  const std::string& x = rules.prefix;
  // Both branches pass s.triggerNode and rules.triggerNode. The unbound one uses addStringParam
  // with a ModuleValueStrRefVoid binding of its own.
  if (rules.triggerNodeBound) {
    r.makeParam(triggerNodeParam, x + "triggernode", s.triggerNode, kNoFlags, rules.triggerNode);
  } else {
    r.addStringParam(triggerNodeParam, x + "triggernode", s.triggerNode, std::make_unique<ModuleValueStrRefVoid>(),
                     rules.triggerNode, kNoFlags);
  }
  declareUnsigned(r, typeParam, x + "type", s.type, rules.type);
  declareUnsigned(r, edgeParam, x + "edge", s.edge, rules.edge);
  declareUnsigned(r, countParam, x + "count", s.count, rules.count);
  declareDouble(r, levelParam, x + "level", s.level, rules.level);
  declareDouble(r, hysteresisParam, x + "hysteresis", s.hysteresis, rules.hysteresis);
  // findlevel is the one integer field declared through makeParam, with an initial value of 0,
  // rather than as an unsigned parameter.
  r.makeParam(findLevelParam, x + "findlevel", s.findLevel, 0, rules.findLevel.limits, kNoFlags,
              rules.findLevel.onChange);
  declareUnsigned(r, holdoffCountParam, x + "holdoff/count", s.holdoffCount, rules.holdoffCount);
  declareDouble(r, holdoffTimeParam, x + "holdoff/time", s.holdoffTime, rules.holdoffTime);
  declareDouble(r, delayParam, x + "delay", s.delay, rules.delay);
  declareDouble(r, durationParam, x + "duration", s.duration, rules.duration);
  declareDouble(r, bandwidthParam, x + "bandwidth", s.bandwidth, rules.bandwidth);
  declareUnsigned(r, bitsParam, x + "bits", s.bits, rules.bits);
  declareUnsigned(r, bitmaskParam, x + "bitmask", s.bitmask, rules.bitmask);
  declareDouble(r, pulseMinParam, x + "pulse/min", s.pulseMin, rules.pulseMin);
  declareDouble(r, pulseMaxParam, x + "pulse/max", s.pulseMax, rules.pulseMax);
  declareUnsigned(r, eventCountModeParam, x + "eventcount/mode", s.eventCountMode, rules.eventCountMode);
}

}  // namespace quelmar
