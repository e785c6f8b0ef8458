// Signal texts as a user subscribes or names them: "<node path>.<signal>.<operation>...".
// The first byte chooses the reader: even, the data acquisition module's signal parser;
// odd, the recorder's trigger source (the sample field, then the trigger line for a
// trigger signal). Refusals are the readers' own: the acquisition parser says no and
// throws nothing, the trigger tables throw QMAPIException. Accepted results must agree
// with themselves: the acquisition record parsed again from its canonical text, and the
// trigger source given in upper case, read the same.
#include "DataAcquisitionSignal.h"
#include "FuzzSupport.h"
#include "ModuleSubscription.h"
#include "PathSignalPair.h"
#include "QMClientException.h"
#include "TriggerSignalIndex.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace quelmar {
namespace signal_text_fuzz {

using impl::DataAcquisitionModuleSigInfo;

const char* selectorName(impl::ComplexSelector selector) {
  switch (selector) {
    case impl::SEL_REAL: return "real";
    case impl::SEL_IMAG: return "imag";
    case impl::SEL_ABS: return "abs";
    case impl::SEL_PHASE: return "phase";
    // The record keeps no part for a filter output; any part that takes a filter does.
    case impl::SEL_FILTER: return "real.filter";
    case impl::SEL_NONE: break;
  }
  return "";
}

// The operations in the grammar's order, as the record holds them.
std::string canonicalText(const std::string& path, const DataAcquisitionModuleSigInfo& info) {
  std::string text = path + "." + info.signalName;
  if (info.fft) text += std::string(".fft.") + selectorName(info.complexSelector);
  if (info.pwr) text += ".pwr";
  if (info.avg) text += ".avg";
  if (info.std) text += ".std";
  return text;
}

bool sameRecord(const DataAcquisitionModuleSigInfo& a, const DataAcquisitionModuleSigInfo& b) {
  return a.signalName == b.signalName && a.fft == b.fft && a.avg == b.avg && a.pwr == b.pwr && a.std == b.std &&
         a.signalIndex == b.signalIndex && a.imagSignalIndex == b.imagSignalIndex &&
         a.signalKind == b.signalKind && a.complexSelector == b.complexSelector;
}

void acquisitionSignal(const std::string& text) {
  const PathSignalPair pair(text);
  const SubscribeSignalResult result = impl::parseSignal(pair);
  if (!result.accepted) {
    fuzz::require(!result.info, "a refused signal came with a record");
    return;
  }
  fuzz::require(result.info != nullptr, "an accepted signal without a record");
  const DataAcquisitionModuleSigInfo& info = DataAcquisitionModuleSigInfo::get(result.info);
  fuzz::require(info.signalName == pair.signal, "the record names another signal");
  fuzz::require((info.signalKind == impl::SIGKIND_COMPLEX) == (info.imagSignalIndex != 0),
                "an imaginary index without a complex signal, or the reverse");
  fuzz::require(info.fft == (info.complexSelector != impl::SEL_NONE), "a spectrum part without a spectrum");
  fuzz::require(!(info.avg && info.std), "both the mean and the deviation of one signal");

  const PathSignalPair again(canonicalText(pair.path, info));
  const SubscribeSignalResult reparsed = impl::parseSignal(again);
  fuzz::require(reparsed.accepted && reparsed.info != nullptr, "the canonical text of an accepted signal is refused");
  fuzz::require(sameRecord(info, DataAcquisitionModuleSigInfo::get(reparsed.info)),
                "the canonical text of a signal parses to another record");

  if (impl::classifySampleNode(pair.path) == impl::SampleNodeClass::Demod) {
    const std::string index = impl::demodIndexTextFromPath(pair.path);
    const bool digits = std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
    fuzz::require(!index.empty() && digits, "a demodulator path without its index");
  }
}

struct TriggerSource {
  bool accepted = false;
  std::size_t index = 0;
  bool lineAccepted = false;
  std::size_t line = 0;
};

TriggerSource triggerSource(const std::string& text) {
  TriggerSource source;
  const PathSignalPair pair(text);
  try {
    source.index = signalIndexFromNode(pair);
    source.accepted = true;
  } catch (const QMAPIException&) {
    return source;
  }
  if (source.index != kHwTriggerSignalIndex) return source;
  try {
    source.line = hwTriggerIndexFromNode(pair);
    source.lineAccepted = true;
  } catch (const QMAPIException&) {
  }
  return source;
}

void triggerSignal(const std::string& text) {
  const TriggerSource source = triggerSource(text);
  if (!source.accepted) return;
  fuzz::require(source.index <= 9 || source.index == kHwTriggerSignalIndex, "a sample field beyond the record");
  if (source.lineAccepted) {
    fuzz::require(source.line != 0 && (source.line & (source.line - 1)) == 0, "a trigger line of more than one bit");
  }
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  const TriggerSource shouted = triggerSource(upper);
  fuzz::require(shouted.accepted && shouted.index == source.index && shouted.lineAccepted == source.lineAccepted &&
                    shouted.line == source.line,
                "the trigger source in upper case reads differently");
}

}  // namespace signal_text_fuzz
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar::signal_text_fuzz;
  quelmar::fuzz::setUpQuietLogging();
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    acquisitionSignal(text);
  } else {
    triggerSignal(text);
  }
  return 0;
}
