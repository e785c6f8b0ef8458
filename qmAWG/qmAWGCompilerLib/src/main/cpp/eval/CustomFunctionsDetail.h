#pragma once
// What the source files of the built-in functions share and nobody else needs.
#include "CustomFunctions.h"
#include "WaveformGenerator.h"

namespace quelmar {
namespace custom_functions_detail {

/// const or cvar: the value is known while compiling.
bool isCompileTime(const EvalResultValue& argument);
/// var, const or cvar.
bool isNumeric(const EvalResultValue& argument);
/// The built-ins' form of a waveform function's value error: same text and index.
CustomFunctionsValueException toValueException(const WaveformGeneratorValueException& e);

/// The value's text; empty for a value without a compile-time value (a var's).
std::string valueText(const EvalResultValue& argument);
/// The stand-in for the second and further channels of a multi-channel waveform.
ChannelArgument channelPlaceholder(int32_t channel);
/// The entries that name waveforms: everything but the placeholders (consts).
CustomFunctions::Arguments withoutPlaceholders(const std::vector<ChannelArgument>& list);
/// Whether an entry of the list is a waveform handed over at run time ("arg").
bool holdsRunTimeArgument(const std::vector<ChannelArgument>& list);
/// Play mask of the output channels, all set: every built-in clears what it plays on.
constexpr int32_t kAllOutputs = 0x3fff;
/// Clears bit of mask when it lies in the 32 bits (the mask's meaning ends at bit 13).
int32_t clearOutput(int32_t mask, uint64_t bit);
/// An EvalResults of type void with nothing in it.
std::shared_ptr<EvalResults> voidResult();
/// Appends the entry and links its node behind the result's node chain.
void attachNode(EvalResults& results, AsmEntry entry);

}  // namespace custom_functions_detail
}  // namespace quelmar
