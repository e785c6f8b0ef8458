// The play and prefetch built-ins of the output channels: the plain and the indexed
// forms. A play only puts a node into the play/load tree; the planner decides where its
// waveform lives and when it is loaded.
#include "CompileContext.h"
#include "CustomFunctions.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Constants.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "Node.h"
#include "QMException.h"
#include "Resources.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_play_detail {

using custom_functions_detail::clearOutput;
using custom_functions_detail::kAllOutputs;
using custom_functions_detail::voidResult;

// What a built-in is called in its messages, and the generating-function name its
// combined waveforms are registered under.
struct PlayNames {
  const char* display;
  const char* combine;
};

PlayNames commonNames(PlayMode mode) {
  switch (mode) {
    case PlayMode::Prefetch:
      return {"prefetch", "playWave"};
    case PlayMode::PlayNow:
      return {"playWaveNow", "playWaveNow"};
    case PlayMode::PlayDigTrigger:
      return {"playWaveDigTrigger", "playWave"};
    default:
      return {"playWave", "playWave"};
  }
}

PlayNames indexedNames(PlayMode mode) {
  switch (mode) {
    case PlayMode::Prefetch:
      return {"prefetchIndexed", "playWaveIndexed"};
    case PlayMode::PlayNow:
      return {"playWaveIndexedNow", "playWaveIndexedNow"};
    case PlayMode::AuxPlay:
      return {"playAuxWaveIndexed", "playAuxWaveIndexed"};
    default:
      return {"playWaveIndexed", "playWaveIndexed"};
  }
}

// Each named entry at position i turns off its channels in output group i; entries from
// the third on lie beyond the two groups of seven.
int32_t outputMask(const std::vector<ChannelArgument>& list) {
  int32_t mask = kAllOutputs;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (custom_functions_detail::valueText(list[i].value).empty()) continue;
    for (const int32_t channel : list[i].channels) {
      if (channel < 1) continue;
      mask = clearOutput(mask, 7 * static_cast<uint64_t>(i) + static_cast<uint64_t>(channel - 1));
    }
  }
  return mask;
}

// The trigger index of playWaveDigTrigger: 1 or 2, known while compiling.
int32_t digTriggerIndex(const EvalResultValue& argument, const char* name) {
  if (!custom_functions_detail::isCompileTime(argument)) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsConstArgument, name)));
  }
  const int32_t index = argument.value.toInt();
  if (index != 1 && index != 2) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kIndexMust, name, "1 or 2")));
  return index;
}

uint64_t shifted(uint64_t index) { return index + 1; }

}  // namespace custom_functions_play_detail

CustomFunctions::Result CustomFunctions::prefetch(const Arguments& args, const Scope& scope) {
  return playWaveCommon(args, scope, PlayMode::Prefetch);
}

CustomFunctions::Result CustomFunctions::playWave(const Arguments& args, const Scope& scope) {
  return playWaveCommon(args, scope, PlayMode::Play);
}

CustomFunctions::Result CustomFunctions::playWaveNow(const Arguments& args, const Scope& scope) {
  return playWaveCommon(args, scope, PlayMode::PlayNow);
}

CustomFunctions::Result CustomFunctions::playWaveDigTrigger(const Arguments& args, const Scope& scope) {
  requireDeviceType("playWaveDigTrigger", DeviceType::TORVA);
  return playWaveCommon(args, scope, PlayMode::PlayDigTrigger);
}

CustomFunctions::Result CustomFunctions::prefetchIndexed(const Arguments& args, const Scope& scope) {
  return playWaveIndexedCommon(args, scope, PlayMode::Prefetch);
}

CustomFunctions::Result CustomFunctions::playWaveIndexed(const Arguments& args, const Scope& scope) {
  return playWaveIndexedCommon(args, scope, PlayMode::Play);
}

CustomFunctions::Result CustomFunctions::playWaveIndexedNow(const Arguments& args, const Scope& scope) {
  return playWaveIndexedCommon(args, scope, PlayMode::PlayNow);
}

CustomFunctions::Result CustomFunctions::playAuxWaveIndexed(const Arguments& args, const Scope& scope) {
  requireDeviceType("playAuxWaveIndexed", DeviceType::VRZ);
  return playWaveIndexedCommon(args, scope, PlayMode::AuxPlay);
}

uint64_t CustomFunctions::silentWaitCount(uint32_t length, int32_t rate) const {
  // The rate field of the play configuration is four bits wide: a larger exponent is
  // no rate the device plays at, and must not shift the count out of its 64 bits.
  const int32_t exponent = std::min(std::max(rate, 0), 15);
  if (m_config->deviceType == DeviceType::TORVA) {
    const int64_t count = ((int64_t{length} + 7) << exponent) / 8 - 3;
    return count < 1 ? 0 : static_cast<uint64_t>(count);
  }
  return ((uint64_t{length} + 3) << exponent) / 4;
}

void CustomFunctions::appendSilentPlay(EvalResults& results, uint32_t length, uint64_t waitCount,
                                       const std::vector<std::shared_ptr<Waveform>>* awgWaveforms, const Scope& scope) {
  try {
    m_waveformGenerator->zeros(length);
  } catch (const WaveformGeneratorValueException& e) {
    // The generator's position is that of the length it was handed, no argument of the
    // play.
    QM_THROW(CustomFunctionsValueException(e.what(), 0));
  } catch (const WaveformGeneratorException& e) {
    QM_THROW(CustomFunctionsValueException(e.what(), 0));
  }
  AsmEntry entry = m_asmCommands->dummyPlayNode();
  if (awgWaveforms != nullptr) entry.node->channelWaveforms = *awgWaveforms;
  custom_functions_detail::attachNode(results, std::move(entry));
  // A count beyond the register's 32 bits waits as long as the register allows rather
  // than wrapping to a short wait.
  const auto count = static_cast<uint32_t>(std::min<uint64_t>(waitCount, std::numeric_limits<uint32_t>::max()));
  const Result wait = storeWaitCycles(count, scope);
  results.code.insert(results.code.end(), wait->code.begin(), wait->code.end());
}

CustomFunctions::Result CustomFunctions::playWaveCommon(const Arguments& args, const Scope& scope, PlayMode mode) {
  const custom_functions_play_detail::PlayNames names = custom_functions_play_detail::commonNames(mode);
  if (args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsLeastArgumentsArgumentsGiven, names.display, 1, 0)));
  int32_t triggerIndex = 0;
  PlayArguments playArguments;
  if (mode == PlayMode::PlayDigTrigger) {
    triggerIndex = custom_functions_play_detail::digTriggerIndex(args[0], names.display);
    const Arguments rest(args.begin() + 1, args.end());
    try {
      playArguments = collectPlayArguments(rest, false, false, names.display);
    } catch (const CustomFunctionsValueException& e) {
      // Positions name the call's arguments, the trigger index included.
      QM_THROW(CustomFunctionsValueException(e.what(), custom_functions_play_detail::shifted(e.argumentIndex())));
    }
  } else {
    playArguments = collectPlayArguments(args, false, false, names.display);
  }
  const uint32_t longest = maxWaveformLength(playArguments);
  const std::size_t compiled = compiledCore();
  const uint32_t perCore = channelsPerCore(false);

  std::vector<std::shared_ptr<Waveform>> awgWaveforms(playArguments.awgLists.size());
  int32_t mask = custom_functions_detail::kAllOutputs;
  const std::vector<ChannelArgument>& own = playArguments.awgLists[compiled];
  if (custom_functions_detail::holdsRunTimeArgument(own)) return custom_functions_play_detail::voidResult();
  if (!own.empty()) mask = custom_functions_play_detail::outputMask(own);
  // The compiled core goes last: a single waveform shared with another core then carries
  // this core's channel placement when the play node is built.
  for (std::size_t core = 0; core < playArguments.awgLists.size(); ++core) {
    if (core == compiled || playArguments.awgLists[core].empty()) continue;
    awgWaveforms[core] = combineAwgWaveforms(custom_functions_detail::withoutPlaceholders(playArguments.awgLists[core]),
                                             perCore, false, names.combine, longest, true);
  }
  if (!own.empty()) {
    awgWaveforms[compiled] = combineAwgWaveforms(custom_functions_detail::withoutPlaceholders(own), perCore, false,
                                                 names.combine, longest, false);
  }
  const std::shared_ptr<Waveform> waveform = awgWaveforms[compiled];

  if (mode == PlayMode::PlayDigTrigger && waveform) {
    const int32_t minimum = m_deviceConstants->minDigTriggerWaveformLength;
    if (static_cast<int64_t>(waveform->length()) < minimum) {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kMinimalWaveformLengthPlayWaveDigTriggerCommandSamples, minimum)));
    }
  }
  warnMinimumWaveformLength(waveform);
  warnWaveformAlignment(waveform);

  Result results = custom_functions_play_detail::voidResult();
  const bool direct = m_config->cacheFlag;
  if (mode == PlayMode::Prefetch) {
    if (!waveform) return results;
    if (m_config->deviceType == DeviceType::TORVA && !direct) {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExplicitPrefetchNotSupportedHWType)));
    }
    AsmEntry entry = m_asmCommands->plainLoadNode(waveform, 0, static_cast<int32_t>(longest));
    entry.node->channelWaveforms = awgWaveforms;
    custom_functions_detail::attachNode(*results, std::move(entry));
    return results;
  }
  if (!waveform && !direct) {
    appendSilentPlay(*results, longest, silentWaitCount(longest, playArguments.rate), &awgWaveforms, scope);
    return results;
  }
  AsmEntry entry = m_asmCommands->playNode(waveform, mode == PlayMode::PlayNow, playArguments.rate, mask, false, 0,
                                           static_cast<int32_t>(longest), triggerIndex);
  entry.node->channelWaveforms = awgWaveforms;
  custom_functions_detail::attachNode(*results, std::move(entry));
  return results;
}

CustomFunctions::Result CustomFunctions::playWaveIndexedCommon(const Arguments& args, const Scope& scope,
                                                               PlayMode mode) {
  const custom_functions_play_detail::PlayNames names = custom_functions_play_detail::indexedNames(mode);
  const bool aux = mode == PlayMode::AuxPlay;
  if (args.size() < 3) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectsLeastArgumentsArgumentsGiven, names.display, 3, args.size())));
  const PlayArguments playArguments = collectPlayArguments(args, true, aux, names.display);
  if (aux && playArguments.rate < 5) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSampleRateNotGreaterThanMHz, names.display)));
  if (!playArguments.offset || !playArguments.length) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExpectsOffsetLengthOneParameterGiven, names.display)));
  }
  const EvalResultValue& lengthArgument = *playArguments.length;
  if (!custom_functions_detail::isCompileTime(lengthArgument)) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExpectsNumberSamplesPlayConstArgument, names.display)));
  }
  const int32_t requested = lengthArgument.value.toInt();
  // A negative count is no number of samples; it would also become a huge silent play.
  if (requested < 0) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExpectsNumberSamplesPlayConstArgument, names.display)));
  if (requested == 0) {
    warn(ErrorMessages::format(msg::kLengthNoWaveWillPlayed, names.display));
    return custom_functions_play_detail::voidResult();
  }
  const auto length = static_cast<uint32_t>(requested);
  const EvalResultValue& offset = *playArguments.offset;
  if (offset.varType != VAR_TYPE_VAR && !custom_functions_detail::isCompileTime(offset)) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExpectsAddressWithinWaveformConstVar, names.display)));
  }

  const std::vector<ChannelArgument>& own = playArguments.awgLists[compiledCore()];
  std::shared_ptr<Waveform> waveform;
  int32_t mask = custom_functions_detail::kAllOutputs;
  if (!own.empty()) {
    if (aux) {
      waveform = auxWaveform(own, names.combine);
      mask = 0x3fc3;
    } else {
      if (custom_functions_detail::holdsRunTimeArgument(own)) return custom_functions_play_detail::voidResult();
      waveform = combineAwgWaveforms(custom_functions_detail::withoutPlaceholders(own), channelsPerCore(false), false,
                                     names.combine, 0, false);
      mask = custom_functions_play_detail::outputMask(own);
    }
  }

  Result results = custom_functions_play_detail::voidResult();
  int32_t offsetRegister = 0;
  // Offset and range only matter to a core that plays: a core without waveform must
  // compile whatever offset the other cores' waveforms allow.
  if (waveform) {
    try {
      m_wavetable->loadWaveformFile(waveform);
    } catch (const WavetableException& e) {
      QM_THROW(CustomFunctionsValueException(e.what(), 0));
    }
    const uint64_t available = waveform->length();
    // Offset and length follow the last waveform, and a rate may follow them: with a
    // rate the third argument from the end is the offset, a number; without one it is a
    // waveform.
    const bool withRate = custom_functions_detail::isNumeric(args[args.size() - 3]);
    const uint64_t lengthPosition = args.size() - (withRate ? 2 : 1);
    const uint64_t offsetPosition = lengthPosition - 1;
    if (available < length) {
      QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kLengthTooLongGivenOffset, names.display), lengthPosition));
    }
    if (offset.varType == VAR_TYPE_VAR) {
      offsetRegister = offset.reg;
    } else {
      const int64_t start = offset.value.toInt();
      // A negative start lies outside the waveform as much as one past its end.
      if (start < 0 || static_cast<uint64_t>(start) > available) {
        QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kOffsetHigherThanWaveformLengthItself, names.display), offsetPosition));
      }
      if (static_cast<uint64_t>(start) + length > available) {
        QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kLengthTooLongGivenOffset, names.display), lengthPosition));
      }
      offsetRegister = m_asmCommands->context().newRegister();
      const std::vector<AsmEntry> load = m_asmCommands->addi(offsetRegister, 0, static_cast<double>(start));
      results->code.insert(results->code.end(), load.begin(), load.end());
      custom_functions_detail::attachNode(*results, m_asmCommands->setVarNode(offsetRegister));
    }
  }
  warnMinimumWaveformLength(waveform);
  warnWaveformAlignment(waveform);

  const bool direct = m_config->cacheFlag;
  if (!waveform && !direct) {
    const uint64_t count = (silentWaitCount(length, playArguments.rate) + 3) * (aux ? 4 : 1);
    appendSilentPlay(*results, length, count, nullptr, scope);
    return results;
  }
  if (mode == PlayMode::Prefetch) {
    if (!waveform) return results;
    if (m_config->deviceType == DeviceType::TORVA && !direct) {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExplicitPrefetchNotSupportedHWType)));
    }
    custom_functions_detail::attachNode(*results, m_asmCommands->plainLoadNode(waveform, offsetRegister, requested));
    return results;
  }
  custom_functions_detail::attachNode(
      *results, m_asmCommands->playNode(waveform, mode == PlayMode::PlayNow, playArguments.rate, mask, aux,
                                        offsetRegister, requested, 0));
  return results;
}

}  // namespace quelmar
