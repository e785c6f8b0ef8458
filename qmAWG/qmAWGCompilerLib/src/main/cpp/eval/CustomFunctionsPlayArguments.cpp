// The arguments of the play built-ins sorted by AWG core and channel, and the one
// waveform per core that a play carries.
#include "CustomFunctions.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "AWGCompilerConfig.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "Node.h"
#include "QMException.h"
#include "WaveformGenerator.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_detail {

// An empty string stands for "no named waveform": combineAwgWaveforms and auxWaveform skip such
// entries, so a value whose tag is NONE never reaches the wavetable.
std::string valueText(const EvalResultValue& argument) {
  return argument.value.tag() == Value::NONE ? std::string() : argument.value.toString();
}

// Marks an extra channel taken by a multi-channel waveform. It is a const with value -1 on the
// given local channel. Because its varType is const, withoutPlaceholders and auxWaveform drop it,
// while its channel number still counts for the output masks.
ChannelArgument channelPlaceholder(int32_t channel) {
  return {EvalResultValue(VAR_TYPE_CONST, VALUE_TYPE_NONE, Value(int32_t{-1}), -1), {channel}};
}

// Keeps every entry whose varType is not const. This removes the placeholders and any other const
// entry, and leaves the order of the rest unchanged.
CustomFunctions::Arguments withoutPlaceholders(const std::vector<ChannelArgument>& list) {
  CustomFunctions::Arguments entries;
  for (const ChannelArgument& entry : list) {
    if (entry.value.varType != VAR_TYPE_CONST) entries.push_back(entry.value);
  }
  return entries;
}

// Any entry carrying a run-time argument (VALUE_TYPE_ARG) makes playDIOWave and setWaveDIO return
// an empty void result instead of building a waveform.
bool holdsRunTimeArgument(const std::vector<ChannelArgument>& list) {
  return std::any_of(list.begin(), list.end(),
                     [](const ChannelArgument& entry) { return entry.value.valueType == VALUE_TYPE_ARG; });
}

// Bits 32 and above leave the mask unchanged, so the shift never reaches the width of the type.
// Example: mask -1 and bit 6 give 0xffffffbf, read back as int32.
int32_t clearOutput(int32_t mask, uint64_t bit) {
  if (bit >= 32) return mask;
  return static_cast<int32_t>(static_cast<uint32_t>(mask) & ~(uint32_t{1} << bit));
}

std::shared_ptr<EvalResults> voidResult() {
  auto results = std::make_shared<EvalResults>();
  results->setTypeResult(VAR_TYPE_VOID);
  return results;
}

// Appends the node at the end of the successor chain of results, walking the whole chain and
// linking the predecessor back. The node of entry must be non-null when the chain already exists.
// The code entry is added after the linking.
void attachNode(EvalResults& results, AsmEntry entry) {
  if (!results.node) {
    results.node = entry.node;
  } else {
    std::shared_ptr<Node> last = results.node;
    while (last->successor) last = last->successor;
    last->successor = entry.node;
    entry.node->predecessor = last;
  }
  results.code.push_back(std::move(entry));
}

}  // namespace custom_functions_detail

namespace custom_functions_play_arguments_detail {

using custom_functions_detail::isNumeric;
using custom_functions_detail::valueText;

// The channels of one core a run of channel numbers names, by core.
using RunChannels = std::map<uint64_t, std::vector<int32_t>>;

// Walks args from next and fills result.awgLists, one list per core. In the unnumbered form, slot
// is the next output channel across the whole group. used counts channels in the unnumbered form
// and core-list entries in the numbered form; collectPlayArguments checks it against maxChannels,
// which is perCore times the core count.
struct Collector {
  const CustomFunctions& functions;
  const CustomFunctions::Arguments& args;
  PlayArguments& result;
  bool withOffsetAndLength;
  int32_t mode;
  const std::string& name;
  uint64_t perCore;
  uint64_t maxChannels;
  std::size_t next = 0;
  uint64_t slot = 0;
  uint64_t used = 0;

  // Reads the trailing numbers at next; true when they end the list.
  bool trailingNumbers() {
    std::size_t position = next;
    functions.readPlayOptions(args, result, position, withOffsetAndLength, mode, name);
    // readPlayOptions works on a copy of the position. If it takes nothing, next stays where it
    // is, and numbered() then reads the same number as a channel.
    if (position != next) next = position;
    return next >= args.size();
  }

  // The error points at the argument where the forms mixed.
  CustomFunctionsValueException mixed() const {
    return CustomFunctionsValueException(ErrorMessages::format(msg::kMixingNumberedUnnumberedChannelsNotAllowed, name), next);
  }

  // Each waveform takes as many consecutive output channels as its signal has channels, at least
  // one. A run-time argument takes one. Example: with perCore 2, w1 (2 channels) then w2 (1
  // channel) puts w1 on core 0 channel 1 with a placeholder on channel 2, so slot becomes 2; w2
  // then lands on core 1, local channel 1.
  void unnumbered() {
    while (next < args.size()) {
      const EvalResultValue& argument = args[next];
      // A number ends the waveform list. It must begin trailing options that run to the end of the
      // list, or the forms are mixed.
      if (isNumeric(argument)) {
        if (!trailingNumbers()) QM_THROW(mixed());
        return;
      }
      // This checks the argument index, not slot. Multi-channel waveforms that overrun the group
      // are caught only later, by the used count.
      if (next >= maxChannels) {
        QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kCannotPlayChannelValidValuesChannel, next + 1, maxChannels), next));
      }
      uint64_t taken = 1;
      if (argument.valueType != VALUE_TYPE_ARG) {
        const auto waveform = functions.findPlayWaveform(valueText(argument), next);
        taken = std::max<uint64_t>(1, waveform->signal.channels);
      }
      for (uint64_t k = 0; k < taken; ++k) {
        const uint64_t channel = slot + k;
        const uint64_t core = channel / perCore;
        // Channels beyond the group belong to no core; the count below refuses them.
        if (core >= result.awgLists.size()) continue;
        // Local channels are 1-based within their core.
        const auto local = static_cast<int32_t>(channel % perCore + 1);
        // Only the first channel carries the argument; the others get placeholders.
        result.awgLists[core].push_back(k == 0 ? ChannelArgument{argument, {local}}
                                               : custom_functions_detail::channelPlaceholder(local));
      }
      slot += taken;
      used += taken;
      ++next;
    }
  }

  // Reads consecutive const arguments as 1-based channel numbers across the group and turns each
  // into a core and a 1-based local channel. Example: with perCore 4, channel 6 gives index 5, so
  // core 1, local channel 2. Run-time consts are skipped without taking a channel. The duplicate
  // check covers only the current run.
  RunChannels channelNumbers() {
    RunChannels run;
    std::set<int64_t> seen;
    while (next < args.size() && args[next].varType == VAR_TYPE_CONST) {
      if (args[next].valueType == VALUE_TYPE_ARG) {
        ++next;
        continue;
      }
      const int64_t channel = args[next].value.toInt();
      // Valid channel numbers run from 1 to maxChannels.
      if (channel < 1 || static_cast<uint64_t>(channel) > maxChannels) {
        QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kCannotPlayChannelValidValuesChannel, channel, maxChannels), next));
      }
      if (!seen.insert(channel).second) {
        QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kChannelBeenDefinedMultipleTimes, channel), next));
      }
      const auto index = static_cast<uint64_t>(channel - 1);
      run[index / perCore].push_back(static_cast<int32_t>(index % perCore + 1));
      ++next;
      // If exactly one argument is left and it is a const, it would be read as a further channel
      // and leave no waveform to follow, so the call fails at once.
      if (next + 1 == args.size() && args[next].varType == VAR_TYPE_CONST) noWaveform();
    }
    // The channels ran into the end of the list: there is no waveform to give them.
    if (next >= args.size()) noWaveform();
    return run;
  }

  // The error points at the last argument.
  [[noreturn]] void noWaveform() const {
    QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kNoWaveformFoundFunction, name), args.size() - 1));
  }

  // Alternates a run of channel numbers with one waveform. A run may span several cores: the
  // waveform is added to each core it touches, with that core's local channels, and used grows by
  // one per core. After the waveform, the next argument must be numeric (another run or trailing
  // options) or the forms are mixed.
  void numbered() {
    while (next < args.size() && isNumeric(args[next])) {
      // Options that reach the end of the list end the collection, even before any channel has
      // been read.
      if (trailingNumbers()) return;
      const RunChannels run = channelNumbers();
      const EvalResultValue& waveformArgument = args[next];
      const std::string text = valueText(waveformArgument);
      // Run-time and unnamed waveforms skip this check. A named waveform must have one channel
      // because each channel number names a single output.
      if (waveformArgument.valueType != VALUE_TYPE_ARG && !text.empty()) {
        const auto waveform = functions.findPlayWaveform(text, next);
        if (waveform->signal.channels > 1) {
          QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kWaveExpectedChannelsBut, text, 1, waveform->signal.channels), next));
        }
      }
      for (const auto& core : run) {
        result.awgLists[core.first].push_back(ChannelArgument{waveformArgument, core.second});
        ++used;
      }
      ++next;
      if (next < args.size() && !isNumeric(args[next])) QM_THROW(mixed());
    }
  }
};

}  // namespace custom_functions_play_arguments_detail

// The low 16 bits give the output channels per core and the high 16 bits the aux ones. Example:
// 0x00040002 gives 2, or 4 with aux.
uint32_t CustomFunctions::channelsPerCore(bool aux) const {
  const auto word = static_cast<uint32_t>(m_config->configWord);
  return aux ? word >> 16 : word & 0xffffu;
}

// Fails when coreIndex is not below coreCount. Otherwise the index selects this core's list in
// awgLists.
std::size_t CustomFunctions::compiledCore() const {
  if (m_config->coreIndex >= m_config->coreCount) {
    QM_THROW(std::invalid_argument("AWG core " + std::to_string(m_config->coreIndex) + " is outside its group of " +
                                   std::to_string(m_config->coreCount) + " cores"));
  }
  return static_cast<std::size_t>(m_config->coreIndex);
}

PlayArguments CustomFunctions::collectPlayArguments(const Arguments& args, bool withOffsetAndLength, bool aux,
                                                    const std::string& name) const {
  if (args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExpectsNameWaveformStringWave, name)));
  // Checked first: the lists below are made per core of the group.
  compiledCore();
  PlayArguments result;
  // Core indices never exceed this size: unnumbered collection skips channels beyond it, and
  // numbered channels are capped at maxChannels.
  result.awgLists.resize(static_cast<std::size_t>(m_config->coreCount));
  // Starting rate: 5 for aux plays and -1 otherwise. readPlayOptions receives result and may
  // change it; playAuxWave and playDIOWave test the final value.
  result.rate = aux ? 5 : -1;
  const uint64_t perCore = channelsPerCore(aux);
  // Mode 2 for aux plays and 1 otherwise, passed on to readPlayOptions.
  custom_functions_play_arguments_detail::Collector collector{
      *this, args, result, withOffsetAndLength, aux ? 2 : 1, name, perCore, perCore * m_config->coreCount};
  // The first argument decides the form: a wave or string starts the unnumbered form, a number the
  // numbered form, and anything else is reported as mixing at position 0.
  const VarType first = args[0].varType;
  if (first == VAR_TYPE_WAVE || first == VAR_TYPE_STRING) {
    collector.unnumbered();
  } else if (custom_functions_detail::isNumeric(args[0])) {
    collector.numbered();
  } else {
    QM_THROW(collector.mixed());
  }
  // Checked after collection, so the error points at position 0.
  if (collector.used > collector.maxChannels) {
    QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kExpectsMostChannelsGiven, name, collector.maxChannels, collector.used), 0));
  }
  return result;
}

// Named entries are validated and gathered, and unnamed ones are skipped. A single name returns
// its table waveform with the secondChannel flag set. Several names are interleaved by one of
// three routes. In every case the result may have at most channelsPerAwg channels.
std::shared_ptr<Waveform> CustomFunctions::combineAwgWaveforms(const Arguments& entries, uint32_t channelsPerAwg,
                                                               bool aux, const std::string& combineName,
                                                               uint32_t minimumLength, bool otherAwg) {
  std::vector<Value> values;
  for (const EvalResultValue& entry : entries) {
    const std::string text = custom_functions_detail::valueText(entry);
    if (text.empty()) continue;
    m_wavetable->validateWaveform(text);
    values.push_back(entry.value);
  }
  // A leading entry without name keeps the first channel silent.
  const bool secondChannel = !entries.empty() && custom_functions_detail::valueText(entries[0]).empty();
  // Every entry was unnamed or the list was empty.
  if (values.empty()) QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kNoWaveformFoundFunction, combineName), 0));
  std::shared_ptr<Waveform> combined;
  if (values.size() == 1) {
    combined = m_wavetable->getWaveform(values[0].toString());
    combined->secondChannel = secondChannel;
  } else {
    try {
      if (otherAwg) {
        // The other cores' combinations are planning data only: they must not enter the
        // compiler's table, which decides what goes into this core's image.
        combined = m_privateWavetable->findGeneratedWaveform(combineName, values);
        if (!combined) {
          combined = m_privateWavetable->newGeneratedWaveform(m_waveformGenerator->interleave(values, minimumLength),
                                                              combineName, values);
        }
      } else if (aux) {
        WaveformGenerator& generator = *m_waveformGenerator;
        combined = generator.generate(combineName, values,
                                      [&generator](const std::vector<Value>& v) { return generator.genInterleave(v); });
      } else {
        WaveformGenerator& generator = *m_waveformGenerator;
        combined = generator.generate(combineName, values, [&generator, minimumLength](const std::vector<Value>& v) {
          return generator.interleave(v, minimumLength);
        });
      }
    } catch (const WaveformGeneratorValueException& e) {
      // The generator counts the combined waveforms, which are not the play's arguments.
      QM_THROW(CustomFunctionsValueException(e.what(), 0));
    } catch (const WaveformGeneratorException& e) {
      // Generator and wavetable failures also become value errors at position 0.
      QM_THROW(CustomFunctionsValueException(e.what(), 0));
    } catch (const WavetableException& e) {
      QM_THROW(CustomFunctionsValueException(e.what(), 0));
    }
  }
  // Example: two 2-channel waveforms interleaved for a core of 2 channels give 4 channels and fail
  // here.
  if (combined->signal.channels > channelsPerAwg) {
    QM_THROW(CustomFunctionsValueException(
        ErrorMessages::format(msg::kExpectsMostChannelsGiven, combineName, channelsPerAwg, combined->signal.channels), 0));
  }
  return combined;
}

}  // namespace quelmar
