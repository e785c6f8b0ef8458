// The checks, argument readers and message formatting the built-ins share.
#include "CompileContext.h"
#include "CustomFunctions.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Constants.h"
#include "CustomFunctionsDetail.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Resources.h"
#include "Wavetable.h"

namespace quelmar {
namespace custom_functions_checks_detail {

// A waveform made outside a table has no constants of its own; the compiler's are the
// ones it will be played with.
const DeviceConstants& constantsOf(const Waveform& waveform, const DeviceConstants& fallback) {
  // The returned reference points into either the waveform or the fallback, so it is valid only as
  // long as whichever of the two it came from.
  return waveform.deviceConstants != nullptr ? *waveform.deviceConstants : fallback;
}

// A waveform that neither a file nor a waveform function backs has no samples to play.
bool isUninitialised(const Waveform& waveform) { return !waveform.file && waveform.generator.empty(); }

// One further argument of the error and info built-ins: whole numbers print as integers
// whatever their type, other numbers as the directive or the stream's default says.
void feedArgument(boost::format& text, const EvalResultValue& argument) {
  if (argument.varType == VAR_TYPE_STRING) {
    text % argument.value.toString();
    return;
  }
  const double number = argument.value.toDouble();
  // A value of 3.0 equals its rounding and goes in through toInt as 3, so it prints as "3" under
  // any directive; 2.5 does not, and is fed as a double.
  if (std::round(number) == number) {
    text % argument.value.toInt();
  } else {
    text % number;
  }
}

}  // namespace custom_functions_checks_detail

void CustomFunctions::requireDeviceType(const std::string& name, DeviceType type) const {
  // The error names the configured device type, not the type the built-in needs.
  if (m_config->deviceType == type) return;
  QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionNotSupportedDevices, name, deviceTypeToString(m_config->deviceType))));
}

void CustomFunctions::warnMinimumWaveformLength(const std::shared_ptr<Waveform>& waveform) const {
  if (!waveform) return;
  const DeviceConstants& constants = custom_functions_checks_detail::constantsOf(*waveform, *m_deviceConstants);
  const int64_t minimum = constants.minWaveformLength;
  // The length is widened to a signed 64-bit value before comparing, so a minimum of zero or below
  // never warns; with a minimum of 32, a 16-sample waveform warns.
  if (static_cast<int64_t>(waveform->length()) < minimum) warn(ErrorMessages::format(msg::kMinimalWaveformLengthSamples, minimum));
}

void CustomFunctions::warnWaveformAlignment(const std::shared_ptr<Waveform>& waveform) const {
  if (!waveform) return;
  const DeviceConstants& constants = custom_functions_checks_detail::constantsOf(*waveform, *m_deviceConstants);
  // A granularity of 0 (or less) aligns everything; it must not divide.
  if (constants.waveformGranularity <= 0) return;
  const std::size_t granularity = static_cast<std::size_t>(constants.waveformGranularity);
  const std::size_t length = waveform->length();
  if (length % granularity == 0) return;
  // This rounds up to the next multiple: with granularity 16 and length 40, 40 % 16 is 8, and 16 *
  // (2 + 1) gives 48.
  const std::size_t extended = granularity * (length / granularity + 1);
  warn(ErrorMessages::format(msg::kWaveformSizeNotAlignedSamplesWill, waveform->name, length, granularity, extended));
}

uint32_t CustomFunctions::maxWaveformLength(const PlayArguments& arguments) const {
  uint32_t longest = 0;
  for (const std::vector<ChannelArgument>& list : arguments.awgLists) {
    for (const ChannelArgument& entry : list) {
      // A placeholder ends this list only, so entries after it are not looked up, but the next
      // core's list still is.
      if (entry.value.valueType == VALUE_TYPE_ARG) break;
      if (entry.value.varType == VAR_TYPE_CONST) continue;
      const std::string name = entry.value.value.toString();
      if (name.empty()) continue;
      const std::shared_ptr<Waveform> waveform = m_wavetable->getWaveform(name);
      // The value error is raised at argument index 0, whichever argument held the name.
      if (!waveform) QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kNoWaveformNameFound, name), 0));
      // The table knows this name, but neither a file nor a waveform function gives it samples.
      if (custom_functions_checks_detail::isUninitialised(*waveform)) {
        QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kTriedAccessUninitializedWaveform), 0));
      }
      longest = std::max(longest, waveform->length());
    }
  }
  return longest;
}

CustomFunctions::Result CustomFunctions::storeWaitCycles(uint32_t count, const Scope& /*scope*/) {
  auto results = std::make_shared<EvalResults>();
  results->setTypeResult(VAR_TYPE_VOID);
  // The register is a new one from the compilation's context; addi loads count into it from
  // register 0, and suser then stores it at user address 30.
  const int32_t reg = m_asmCommands->context().newRegister();
  std::vector<AsmEntry>& code = results->code;
  const std::vector<AsmEntry> load = m_asmCommands->addi(reg, 0, static_cast<double>(count));
  code.insert(code.end(), load.begin(), load.end());
  code.push_back(m_asmCommands->suser(reg, 30));
  return results;
}

int32_t CustomFunctions::rateArgument(const EvalResultValue& argument, const std::string& name) const {
  // Only a const or a cvar gives its number; any other argument throws 134, naming that argument's
  // type.
  if (custom_functions_detail::isCompileTime(argument)) return argument.value.toInt();
  QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kSampleRateDescribedConstNot, name, varTypeToString(argument.varType))));
}

void CustomFunctions::readPlayOptions(const Arguments& args, PlayArguments& arguments, std::size_t& position,
                                      bool withOffsetAndLength, int32_t mode, const std::string& name) const {
  using custom_functions_detail::isNumeric;
  const std::size_t count = args.size();
  // When nothing is left, or the next argument is not a number, nothing is read and position stays
  // where it was.
  if (position >= count || !isNumeric(args[position])) return;
  std::size_t i = position;
  if (!withOffsetAndLength) {
    // A rate counts only as the very last argument. With args (w1, 3) and position 1, the rate is
    // 3 (1 in mode 2) and position becomes 2.
    if (count != i + 1) return;
    const int32_t rate = rateArgument(args[i], name);
    arguments.rate = mode == 2 ? rate - 2 : rate;
    position = i + 1;
    return;
  }
  // Two or three trailing numbers are read. With count 5 and i 2, the offset is args[2], the
  // length args[3], the rate args[4], and position ends at 5; with count 4, the rate already in
  // arguments is kept (-1 by default).
  if (count == i + 3 || count == i + 2) {
    auto offset = std::make_shared<EvalResultValue>(args[i]);
    ++i;
    // The first number was checked as the offset; the length after it must also be numeric.
    if (!isNumeric(args[i])) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExpectsOffsetLengthOneParameterGiven, name)));
    auto length = std::make_shared<EvalResultValue>(args[i]);
    ++i;
    // The three-number form stores its rate as given, in every mode.
    const int32_t rate = count == i + 1 ? rateArgument(args[i], name) : arguments.rate;
    if (count == i + 1) ++i;
    arguments.offset = std::move(offset);
    arguments.length = std::move(length);
    arguments.rate = rate;
    position = i;
    return;
  }
  // A single trailing number is refused with 127; four or more numbers fall through, reading
  // nothing and leaving position unchanged.
  if (i == count - 1) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kExpectsOffsetLengthOneParameterGiven, name)));
}

std::shared_ptr<Waveform> CustomFunctions::findPlayWaveform(const std::string& name, uint64_t argumentIndex) const {
  std::shared_ptr<Waveform> waveform = m_wavetable->getWaveform(name);
  if (!waveform) QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kWaveformDoesNotExist, name), argumentIndex));
  // A name backed by several files still plays; the warning shows the file's path, or an empty
  // path when there is no file.
  if (waveform->notUnique) {
    const std::string path = waveform->file ? waveform->file->path : std::string();
    warn(ErrorMessages::format(msg::kWaveNotUniqueUsed, name, path));
  }
  try {
    // Only wavetable errors are turned into value errors at this argument index; any other
    // exception passes through unchanged.
    m_wavetable->loadWaveformFile(waveform);
  } catch (const WavetableException& e) {
    QM_THROW(CustomFunctionsValueException(e.what(), argumentIndex));
  }
  return waveform;
}

std::string CustomFunctions::formatMessage(const Arguments& args, const std::string& name) const {
  if (args.empty()) QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionAcceptsSingleArgument, name)));
  const auto typeError = [&name](const EvalResultValue& argument, std::size_t position) {
    return CustomFunctionsException(
        ErrorMessages::format(msg::kInvalidArgumentTypeFunctionExpectsArgument, varTypeToString(argument.varType), name, position, "string"));
  };
  // Argument positions in the messages are 1-based, so the format text is position 1.
  if (args[0].varType != VAR_TYPE_STRING) QM_THROW(typeError(args[0], 1));
  // A format text the formatter cannot parse ("100%") is the program's fault like any
  // other uninterpretable format: it becomes the same message, with the program's line.
  boost::format text;
  try {
    // Parsing apart from feeding lets a malformed format text get the format-interpretation
    // message instead of the formatter's own error.
    text.parse(args[0].value.toString());
  } catch (const boost::io::format_error&) {
    QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kFunctionCannotInterpretFormatGivenString, name), 0));
  }
  // Every formatter error kind is made to throw, so the catches below can tell too many or too few
  // arguments from other faults.
  text.exceptions(boost::io::all_error_bits);
  for (std::size_t k = 1; k < args.size(); ++k) {
    const EvalResultValue& argument = args[k];
    // Each argument after the first must be a string or a compile-time number; a var is refused at
    // position k + 1.
    if (argument.varType != VAR_TYPE_STRING && !custom_functions_detail::isCompileTime(argument)) {
      QM_THROW(typeError(argument, k + 1));
    }
    try {
      custom_functions_checks_detail::feedArgument(text, argument);
    } catch (const boost::io::too_many_args&) {
      QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectedLessArgumentsGivenString, name)));
    } catch (const std::exception&) {
      QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kFunctionCannotInterpretFormatGivenString, name), 0));
    }
  }
  try {
    // str throws too_few_args when the directives outnumber the arguments fed, such as "%d %d"
    // with one number.
    return text.str();
  } catch (const boost::io::too_few_args&) {
    QM_THROW(CustomFunctionsException(ErrorMessages::format(msg::kFunctionExpectedMoreArgumentsGivenString, name)));
  } catch (const std::exception&) {
    QM_THROW(CustomFunctionsValueException(ErrorMessages::format(msg::kFunctionCannotInterpretFormatGivenString, name), 0));
  }
}

}  // namespace quelmar
