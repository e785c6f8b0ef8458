#include "FFTCalc.h"

#include "DataAcquisitionSignal.h"
#include "MetaDataQueues.h"
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace quelmar {
namespace impl {

namespace {

constexpr auto kFFTIdleSleep = std::chrono::nanoseconds(10000000);

/// The largest power of two not above n; 1 for 0 and 1.
uint64_t largestPowerOfTwoUpTo(uint64_t n) {
  uint64_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

void computeOneSpectrum(FFTResult& result, const NodeTrigMetaData& record, RawFFT& raw) {
  const uint64_t columns = record.timestamps.size();
  const uint64_t full = largestPowerOfTwoUpTo(columns);
  uint64_t length = full;
  if (record.incomplete) {
    // A preview transforms what it has and spreads its bins over the full column grid.
    // More samples than columns cannot be transformed, so the count is capped there.
    const uint64_t filled = largestPowerOfTwoUpTo(std::min(record.sampleCount, columns));
    result.binStride = full / filled;
    length = filled;
  }
  result.fftLength = length;
  result.binCount = result.signalKind == SIGKIND_COMPLEX ? full - 1 : full / 2 + 1;

  const uint64_t rows = record.values.size();
  if (result.sourceRow >= rows || result.imagSourceRow >= rows) {
    QM_LOG(logging::error) << "Source signal index out of bounds. Skipped FFT calculation.";
    return;
  }
  const bool phase = result.signalKind == SIGKIND_PHASE || result.signalKind == SIGKIND_FREQDEV;
  raw.compute(length, record.values[result.sourceRow], record.values[result.imagSourceRow],
              result.signalKind == SIGKIND_COMPLEX, phase, result.window, result.spectrum, result.amplitudeScale,
              result.nenbw);
}

}  // namespace

void computeSegmentSpectra(TriggerMetaData& segment, RawFFTMap& rawFFTs) {
  for (auto& node : segment.nodes) {
    if (!node.second) continue;
    NodeTrigMetaData& record = *node.second;
    for (auto& entry : record.fftResults) {
      RawFFT::Ptr_t& raw = rawFFTs[entry.first];
      if (!raw) raw = std::make_shared<RawFFT>();
      // One bad spectrum (a window kind that is none, a short row) must not stop the
      // worker: the segment and every other spectrum still reach the grids, and the
      // result keeps its empty spectrum.
      try {
        computeOneSpectrum(entry.second, record, *raw);
      } catch (const std::exception& e) {
        QM_LOG(logging::error) << "FFT of signal '" << entry.first << "' of " << node.first
                               << " failed: " << e.what();
      }
    }
  }
}

FFTCalcImpl::FFTCalcImpl(ThreadExceptionSlot* exceptionSlot, std::shared_ptr<MetaDataQueues> queues)
    : QMBaseImpl("FFTCalc", exceptionSlot), m_queues(std::move(queues)) {}

FFTCalcImpl::~FFTCalcImpl() = default;

void FFTCalcImpl::onThreadStart() {}

void FFTCalcImpl::run() {
  // Polled rather than waited on: the queue has no condition to wait for, and 10 ms
  // is far below a grid row's period.
  MetaDataQueues::SegmentPtr segment = m_queues->popPending();
  if (!segment) {
    std::this_thread::sleep_for(kFFTIdleSleep);
    return;
  }
  computeSegmentSpectra(*segment, m_rawFFTs);
  m_queues->pushProcessed(std::move(segment));
}

}  // namespace impl

FFTCalc::FFTCalc(ThreadExceptionSlot* exceptionSlot, std::shared_ptr<impl::MetaDataQueues> queues)
    : QMBase(std::make_shared<impl::FFTCalcImpl>(exceptionSlot, std::move(queues))) {}

void FFTCalc::onThreadStart() { m_impl->onThreadStart(); }

void FFTCalc::run() { m_impl->run(); }

}  // namespace quelmar
