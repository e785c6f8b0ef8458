// The play built-ins of the auxiliary outputs and of the DIO outputs, and the DIO
// waveform table (setWaveDIO fills an entry, playWaveDIO plays the entry the DIO selects).
#include "CustomFunctions.h"

#include <utility>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Constants.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_play_aux_detail {

// Any auxiliary play drives outputs 2 to 5 and leaves the others alone.
constexpr int32_t kAuxOutputs = 0x3fc3;

// The DIO outputs sit in bit 6 of each group of seven.
int32_t dioOutputMask(const std::vector<ChannelArgument>& list) {
  // Starts from all outputs and clears bit 7*channel+6 for each non-negative local channel.
  // Example: channel 1 clears bit 13. Channel 4 would need bit 34, which clearOutput ignores.
  int32_t mask = custom_functions_detail::kAllOutputs;
  for (const ChannelArgument& entry : list) {
    for (const int32_t channel : entry.channels) {
      if (channel < 0) continue;
      mask = custom_functions_detail::clearOutput(mask, 7 * static_cast<uint64_t>(channel) + 6);
    }
  }
  return mask;
}

// Bytes the waveform takes in the cache: its samples per channel rounded up to the
// granularity, at the device's sample width.
uint64_t dioWaveformBytes(const Waveform& waveform, const DeviceConstants& constants) {
  // Example: 100 samples, granularity 16, 16-bit samples and 2 channels give 112 rounded samples,
  // 3584 bits, 448 bytes. A granularity that is not positive counts as 1; a sample width that is
  // not positive gives 0 bytes.
  const uint64_t samples = waveform.length();
  const uint64_t granularity =
      constants.waveformGranularity > 0 ? static_cast<uint64_t>(constants.waveformGranularity) : 1;
  const uint64_t rounded = (samples + granularity - 1) / granularity * granularity;
  const uint64_t bits = static_cast<uint64_t>(constants.sampleBits > 0 ? constants.sampleBits : 0) *
                        uint64_t{waveform.signal.channels} * rounded;
  return (bits + 7) / 8;
}

}  // namespace custom_functions_play_aux_detail

// Builds one slot per aux channel of the core. Each named entry fills the slots of its in-range
// local channels, and a later entry overwrites an earlier one. Empty slots get a zeros waveform as
// long as the first named waveform. The slots are then combined on the aux route with no minimum
// length.
std::shared_ptr<Waveform> CustomFunctions::auxWaveform(const std::vector<ChannelArgument>& list,
                                                       const std::string& combineName) {
  const uint32_t slotCount = channelsPerCore(true);
  Arguments slots(slotCount);
  std::vector<bool> filled(slotCount, false);
  std::string first;
  for (const ChannelArgument& entry : list) {
    // A placeholder names no waveform: its output stays silent like an unnamed one.
    if (entry.value.varType == VAR_TYPE_CONST) continue;
    const std::string name = custom_functions_detail::valueText(entry.value);
    // An unnamed entry leaves its output silent, as it does on the output channels.
    if (name.empty()) continue;
    m_wavetable->validateWaveform(name);
    if (first.empty()) first = name;
    for (const int32_t channel : entry.channels) {
      // Channels outside 1 to slotCount are ignored.
      if (channel < 1 || static_cast<uint32_t>(channel) > slotCount) continue;
      slots[static_cast<std::size_t>(channel - 1)] = entry.value;
      filled[static_cast<std::size_t>(channel - 1)] = true;
    }
  }
  bool gaps = false;
  for (const bool slot : filled) gaps = gaps || !slot;
  // Filler is generated only when at least one waveform has a name to take the length from.
  if (gaps && !first.empty()) {
    std::string zeros;
    try {
      zeros = m_waveformGenerator->call("zeros", {Value(m_wavetable->getWaveformLength(first))})->name;
    } catch (const WaveformGeneratorValueException& e) {
      // The filler's length is no argument of the play.
      QM_THROW(CustomFunctionsValueException(e.what(), 0));
    } catch (const WaveformGeneratorException& e) {
      QM_THROW(CustomFunctionsValueException(e.what(), 0));
    }
    for (std::size_t k = 0; k < slotCount; ++k) {
      // Filler entries are waves, so combineAwgWaveforms does not skip them.
      if (!filled[k]) slots[k] = EvalResultValue(VAR_TYPE_WAVE, VALUE_TYPE_NONE, Value(zeros), -1);
    }
  }
  return combineAwgWaveforms(slots, slotCount, true, combineName, 0, false);
}

// Only this core's list becomes a waveform, played on the aux outputs. An empty list leaves no
// waveform and the all-outputs mask. With no waveform and cacheFlag unset, a silent play of the
// longest waveform's length stands in, with four times the wait count.
CustomFunctions::Result CustomFunctions::playAuxWave(const Arguments& args, const Scope& scope) {
  const std::string name = "playAuxWave";
  requireDeviceType(name, DeviceType::VRZ);
  if (args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsLeastArgumentsArgumentsGiven, name, 1, 0)));
  const PlayArguments playArguments = collectPlayArguments(args, false, true, name);
  // The rate starts at 5 for aux plays, so only an option that sets it below 5 fails here.
  if (playArguments.rate < 5) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSampleRateNotGreaterThanMHz, name)));
  const uint32_t longest = maxWaveformLength(playArguments);
  const std::vector<ChannelArgument>& own = playArguments.awgLists[compiledCore()];
  std::shared_ptr<Waveform> waveform;
  int32_t mask = custom_functions_detail::kAllOutputs;
  if (!own.empty()) {
    waveform = auxWaveform(own, name);
    mask = custom_functions_play_aux_detail::kAuxOutputs;
  }
  warnMinimumWaveformLength(waveform);
  warnWaveformAlignment(waveform);
  Result results = custom_functions_detail::voidResult();
  if (!waveform && !m_config->cacheFlag) {
    appendSilentPlay(*results, longest, 4 * silentWaitCount(longest, playArguments.rate), nullptr, scope);
    return results;
  }
  custom_functions_detail::attachNode(
      *results, m_asmCommands->playNode(waveform, false, playArguments.rate, mask, true, 0, 0, 0));
  return results;
}

// Rate -1 at start means the call fails unless readPlayOptions sets a rate above 1. Run-time
// arguments on this core yield an empty result. Otherwise the mask comes from dioOutputMask, and
// the non-const entries are combined and padded to the longest waveform of the group.
CustomFunctions::Result CustomFunctions::playDIOWave(const Arguments& args, const Scope& scope) {
  const std::string name = "playDIOWave";
  if (args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsLeastArgumentsArgumentsGiven, name, 1, 0)));
  const PlayArguments playArguments = collectPlayArguments(args, false, false, name);
  if (playArguments.rate <= 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kPlayDIOWaveSampleRateNotGreaterThan)));
  const uint32_t longest = maxWaveformLength(playArguments);
  const std::vector<ChannelArgument>& own = playArguments.awgLists[compiledCore()];
  if (custom_functions_detail::holdsRunTimeArgument(own)) return custom_functions_detail::voidResult();
  std::shared_ptr<Waveform> waveform;
  int32_t mask = custom_functions_detail::kAllOutputs;
  if (!own.empty()) {
    mask = custom_functions_play_aux_detail::dioOutputMask(own);
    waveform = combineAwgWaveforms(custom_functions_detail::withoutPlaceholders(own), channelsPerCore(false), false,
                                   name, longest, false);
  }
  warnMinimumWaveformLength(waveform);
  warnWaveformAlignment(waveform);
  Result results = custom_functions_detail::voidResult();
  if (!waveform && !m_config->cacheFlag) {
    appendSilentPlay(*results, longest, silentWaitCount(longest, playArguments.rate), nullptr, scope);
    return results;
  }
  custom_functions_detail::attachNode(*results, m_asmCommands->playNode(waveform, false, playArguments.rate, mask,
                                                                        false, 0, static_cast<int32_t>(longest), 0));
  return results;
}

// Emits only the wvft entry and attaches no node to the result.
CustomFunctions::Result CustomFunctions::playWaveDIO(const Arguments& args, const Scope& /*scope*/) {
  requireDeviceType("playWaveDIO", DeviceType::TORVA);
  if (!args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsNoArguments, "playWaveDIO")));
  Result results = custom_functions_detail::voidResult();
  results->code.push_back(m_asmCommands->wvft());
  return results;
}

// The first argument is the table index; the rest are collected like a play, and any value-error
// position is shifted by one to count the index.
CustomFunctions::Result CustomFunctions::setWaveDIO(const Arguments& args, const Scope& /*scope*/) {
  const std::string name = "setWaveDIO";
  requireDeviceType(name, DeviceType::TORVA);
  if (args.size() < 2) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsLeastArgumentsArgumentsGiven, name, 2, args.size())));
  // Only a const names a table entry: a var or cvar has no index this compilation can
  // fix, and a string or wave none at all.
  if (args[0].varType != VAR_TYPE_CONST) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetWaveDIOExpectsConstFirstArgument)));
  const int32_t tableIndex = args[0].value.toInt();
  const Arguments rest(args.begin() + 1, args.end());
  PlayArguments playArguments;
  try {
    playArguments = collectPlayArguments(rest, false, false, name);
  } catch (const CustomFunctionsValueException& e) {
    // Positions name the call's arguments, the table index included.
    QM_THROW(CustomFunctionsValueException(e.what(), e.argumentIndex() + 1));
  }
  Result results = custom_functions_detail::voidResult();
  const uint32_t longest = maxWaveformLength(playArguments);
  const std::vector<ChannelArgument>& own = playArguments.awgLists[compiledCore()];
  // Without own entries, or with run-time ones, nothing is reserved and no code is emitted.
  if (own.empty() || custom_functions_detail::holdsRunTimeArgument(own)) return results;
  int32_t mask = custom_functions_detail::kAllOutputs;
  // Clears bit 7*i+channel-1, where i is the entry's position in this core's list. Example: entry
  // 1 on channel 2 clears bit 8.
  for (std::size_t i = 0; i < own.size(); ++i) {
    for (const int32_t channel : own[i].channels) {
      if (channel < 1) continue;
      mask =
          custom_functions_detail::clearOutput(mask, 7 * static_cast<uint64_t>(i) + static_cast<uint64_t>(channel - 1));
    }
  }
  const std::shared_ptr<Waveform> waveform = combineAwgWaveforms(custom_functions_detail::withoutPlaceholders(own),
                                                                 channelsPerCore(false), false, name, longest, false);
  // The waveform's own device constants are preferred over the compiler's.
  const DeviceConstants& constants =
      waveform->deviceConstants != nullptr ? *waveform->deviceConstants : *m_deviceConstants;
  const uint64_t bytes = custom_functions_play_aux_detail::dioWaveformBytes(*waveform, constants);
  // The table keeps the size either way, so a later call for the same entry replaces it.
  if (!m_wavetable->reserveCacheMemory(static_cast<uint64_t>(static_cast<int64_t>(tableIndex)), bytes)) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSetWaveDIOWaveformTooLongCacheMemory)));
  }
  AsmEntry entry = m_asmCommands->tableNode(tableIndex, waveform, false, playArguments.rate, mask, false, 0,
                                            static_cast<int32_t>(longest));
  // results is fresh, so the node is set directly instead of going through attachNode.
  results->node = entry.node;
  results->code.push_back(std::move(entry));
  return results;
}

}  // namespace quelmar
