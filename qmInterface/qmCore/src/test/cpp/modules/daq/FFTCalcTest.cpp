// The FFT worker: the four spectrum kinds against numpy, transform lengths and bin
// strides from the grid geometry, failures that leave the segment usable, and the
// worker thread moving segments from pending to processed in order.
#include "FFTCalc.h"

#include "DataAcquisitionSignal.h"
#include "LogCapture.h"
#include "MetaDataQueues.h"
#include "TestSupport.h"
#include "ThreadExceptionSlot.h"
#include "TimeTracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace impl {
namespace {
namespace fft_calc_test {

constexpr double kTwoPi = 6.283185307179586;

// The inputs, written with std::sin and std::cos as the reference script wrote them
// with Python's math module (the same libm), so both sides see identical numbers.
double realInput(std::size_t i) {
  const double t = static_cast<double>(i);
  return std::sin(0.37 * t) + 0.5 * std::cos(1.3 * t + 0.2) + 0.001 * t;
}
double imagInput(std::size_t i) {
  const double t = static_cast<double>(i);
  return 0.8 * std::cos(0.21 * t) - 0.3 * std::sin(2.1 * t);
}
/// A phase ramp of about 0.9 rad per column, wrapped into [−π, π).
double phaseInput(std::size_t i) {
  const double t = static_cast<double>(i);
  const double a = 0.9 * t + 0.3 * std::sin(0.05 * t);
  return a - kTwoPi * std::floor((a + kTwoPi / 2) / kTwoPi);
}

struct Bin {
  std::size_t index;
  double re;
  double im;
};

struct SpectrumCase {
  const char* name;
  int32_t kind;
  int32_t window;
  std::size_t columns;
  bool incomplete;
  uint64_t sampleCount;
  uint64_t fftLength;
  uint64_t binCount;
  uint64_t binStride;
  std::size_t spectrumSize;
  double amplitudeScale;
  double nenbw;
  double sumOfSquares;
  std::vector<Bin> bins;
};

// Made by /usr/bin/python3 with numpy 1.24.2 (inputs as above over 600 columns):
//   plain:     numpy.fft.rfft(x[:L] * w)
//   complex:   numpy.fft.fft(x[:L] + 1j * y[:L])
//   phase/df:  u = numpy.unwrap(p[:L]); numpy.fft.rfft((u - arange(L) * (u[-1] - u[0]) / (L - 1) - u[0]) * w)
// with w the Hann (0.5 − 0.5 cos(2πi/(L−1))), Hamming (0.54 − 0.46 cos(…)) or
// rectangular window; bins printed with repr, sums as float(numpy.sum(abs(X)**2)).
const SpectrumCase kSpectrumCases[] = {
    {"plain, 512 columns, Hann", SIGKIND_PLAIN, 1, 512, false, 0, 512, 257, 1, 257, 1.0 / 256, 1.5,
     36249.41634132602,
     {{0, 65.28003053794788, 0.0},
      {1, -32.83101969328449, 15.387645356774339},
      {7, 0.004980467437209476, -0.06152869914409115},
      {30, 57.16730768541816, -112.18089390611584},
      {60, 0.0007338383672187413, -0.000836833691944457},
      {97, 0.007656519728783437, -0.0005497655408459006},
      {128, -9.781877726666721e-05, -3.121200473543695e-05},
      {256, 7.909938972261443e-06, 0.0}}},
    {"complex, 600 columns give 512 points, rectangular", SIGKIND_COMPLEX, 0, 600, false, 0, 512, 511, 1, 512,
     1.0 / 512, 1.0, 280841.4914689593,
     {{0, 131.38108650191896, 2.638052506051886},
      {1, 0.2558773042487994, 44.293985540068746},
      {30, 112.36028603098299, -218.73135573792314},
      {60, -1.0479328985360343, 2.029148994192477},
      {255, -0.6168965771982746, 0.2521017455126007},
      {256, -0.6200951307234703, 0.24795680496728423},
      {300, -0.7929335023726776, 0.08920154446277828},
      {480, -10.31623652940021, -20.461938580251676},
      {511, 0.364730771183563, -39.00094760470367}}},
    {"plain preview, 100 of 600 filled, Hamming", SIGKIND_PLAIN, 2, 600, true, 100, 64, 257, 8, 33,
     1.0 / (0.54 * 64), 1.36282579, 502.23634868155386,
     {{0, 1.2238868001278993, 0.0},
      {1, -0.3770179801125634, 0.20405398431346758},
      {5, 2.923029105310669, 3.598471380310715},
      {10, 0.04971147888354745, -0.0419084286961387},
      {32, 0.04096203338338078, 0.0}}},
    {"phase, 512 columns, Hann", SIGKIND_PHASE, 1, 512, false, 0, 512, 257, 1, 257, 1.0 / 256, 1.5,
     2526.5057317963438,
     {{0, -15.54800152414769, 0.0},
      {1, 7.785669468204411, -3.581867713858764},
      {2, -0.10866598429422822, 1.2081742643679232},
      {10, 0.003607042521621393, -0.011233425828486876},
      {73, 2.4479525775983605e-06, -3.899492035120869e-06},
      {256, 1.3352724792525805e-07, 0.0}}},
    {"frequency deviation, 300 columns give 256 points, rectangular", SIGKIND_FREQDEV, 0, 300, false, 0, 256, 129, 1,
     129, 1.0 / 256, 1.0, 1585.9809155769879,
     {{0, -6.883562598500213, 0.0},
      {1, 0.20748704535357568, -3.1390156103554503},
      {3, -0.1467485450732035, 1.0034313636630974},
      {64, -0.00743311803860891, 0.007272645669921252},
      {128, -0.007331091423398384, 0.0}}},
};

/// A node record of columns columns with rows 0 (real or phase) and 1 (imaginary).
NodeTrigMetaData::Ptr_t makeRecord(std::size_t columns, int32_t kind) {
  auto record = std::make_shared<NodeTrigMetaData>(2, columns);
  for (std::size_t i = 0; i < columns; ++i) {
    const bool phase = kind == SIGKIND_PHASE || kind == SIGKIND_FREQDEV;
    record->values[0][i] = phase ? phaseInput(i) : realInput(i);
    record->values[1][i] = imagInput(i);
    record->timestamps[i] = 1000 + 10 * i;
  }
  return record;
}

FFTResult makeRequest(int32_t kind, int32_t window) {
  FFTResult request;
  request.timeBase = 1e-6;
  request.sampleTicks = 10;
  request.sourceRow = 0;
  request.imagSourceRow = kind == SIGKIND_COMPLEX ? 1 : 0;
  request.signalKind = kind;
  request.window = window;
  return request;
}

TriggerMetaData::Ptr_t makeSegment(const SpectrumCase& c) {
  auto segment = std::make_shared<TriggerMetaData>();
  auto record = makeRecord(c.columns, c.kind);
  record->incomplete = c.incomplete;
  record->sampleCount = c.sampleCount;
  record->fftResults["sig"] = makeRequest(c.kind, c.window);
  segment->nodes["/dev1/demods/0/sample"] = record;
  return segment;
}

void expectSpectrum(const SpectrumCase& c, const FFTResult& result) {
  EXPECT_EQ(result.fftLength, c.fftLength);
  EXPECT_EQ(result.binCount, c.binCount);
  EXPECT_EQ(result.binStride, c.binStride);
  ASSERT_EQ(result.spectrum.size(), c.spectrumSize);
  EXPECT_NEAR(result.amplitudeScale, c.amplitudeScale, 1e-15);
  EXPECT_DOUBLE_EQ(result.nenbw, c.nenbw);
  double sum = 0.0;
  for (const auto& v : result.spectrum) sum += std::norm(v);
  EXPECT_NEAR(sum, c.sumOfSquares, 1e-9 * c.sumOfSquares);
  for (const Bin& b : c.bins) {
    SCOPED_TRACE("bin " + std::to_string(b.index));
    EXPECT_NEAR(result.spectrum[b.index].real(), b.re, 1e-9);
    EXPECT_NEAR(result.spectrum[b.index].imag(), b.im, 1e-9);
  }
}

TEST(FFTCalc, SpectraMatchNumpy) {
  RawFFTMap rawFFTs;
  for (const auto& c : kSpectrumCases) {
    SCOPED_TRACE(c.name);
    auto segment = makeSegment(c);
    computeSegmentSpectra(*segment, rawFFTs);
    expectSpectrum(c, segment->nodes.begin()->second->fftResults.at("sig"));
  }
  // One transform state per signal name, reused across lengths and kinds.
  EXPECT_EQ(rawFFTs.size(), 1u);
}

TEST(FFTCalc, RepeatedSegmentsGiveTheSameSpectra) {
  // The plans and windows are reused; a second run must not see the first run's buffers.
  RawFFTMap rawFFTs;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : kSpectrumCases) {
      SCOPED_TRACE(std::string(c.name) + ", pass " + std::to_string(pass));
      auto segment = makeSegment(c);
      computeSegmentSpectra(*segment, rawFFTs);
      expectSpectrum(c, segment->nodes.begin()->second->fftResults.at("sig"));
    }
  }
}

TEST(FFTCalc, PhaseStepAcrossPiIsUnwrapped) {
  // 3.1 then −3.1 is a step of +0.083 rad through π, not −6.2: after unwrapping and
  // removing the end-point line, a phase that only moves on by steps of 0.083 is a
  // straight line, which leaves nothing but rounding in the spectrum.
  RawFFT raw;
  std::vector<double> phase(8);
  for (std::size_t i = 0; i < phase.size(); ++i) {
    double a = 3.1 + 0.0831853 * static_cast<double>(i);
    if (a >= kTwoPi / 2) a -= kTwoPi;
    phase[i] = a;
  }
  ASSERT_GT(phase[0], 3.0);
  ASSERT_LT(phase[1], -3.0);
  std::vector<std::complex<double>> spectrum;
  double scale = 0.0;
  double nenbw = 0.0;
  raw.compute(8, phase, phase, false, true, 0, spectrum, scale, nenbw);
  ASSERT_EQ(spectrum.size(), 5u);
  for (const auto& v : spectrum) EXPECT_LT(std::abs(v), 1e-12);
}

TEST(FFTCalc, LengthsFollowTheColumns) {
  struct Case {
    const char* name;
    std::size_t columns;
    int32_t kind;
    bool incomplete;
    uint64_t sampleCount;
    uint64_t fftLength;
    uint64_t binCount;
    uint64_t binStride;
  };
  const Case cases[] = {
      {"one column", 1, SIGKIND_PLAIN, false, 0, 1, 1, 1},
      {"odd columns", 7, SIGKIND_PLAIN, false, 0, 4, 3, 1},
      {"complex power of two", 8, SIGKIND_COMPLEX, false, 0, 8, 7, 1},
      {"preview of one sample", 600, SIGKIND_PLAIN, true, 1, 1, 257, 512},
      {"preview of no sample", 600, SIGKIND_COMPLEX, true, 0, 1, 511, 512},
      {"preview with every sample", 512, SIGKIND_PLAIN, true, 512, 512, 257, 1},
      // More samples than columns are capped at the columns, so the stride stays at least 1.
      {"preview beyond the columns", 64, SIGKIND_PLAIN, true, 1000, 64, 33, 1},
  };
  RawFFTMap rawFFTs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerMetaData segment;
    auto record = makeRecord(c.columns, c.kind);
    record->incomplete = c.incomplete;
    record->sampleCount = c.sampleCount;
    record->fftResults["s"] = makeRequest(c.kind, 0);
    segment.nodes["/dev1/demods/0/sample"] = record;
    computeSegmentSpectra(segment, rawFFTs);
    const FFTResult& r = record->fftResults.at("s");
    EXPECT_EQ(r.fftLength, c.fftLength);
    EXPECT_EQ(r.binCount, c.binCount);
    EXPECT_EQ(r.binStride, c.binStride);
    EXPECT_EQ(r.spectrum.size(), c.kind == SIGKIND_COMPLEX ? c.fftLength : c.fftLength / 2 + 1);
  }
}

TEST(FFTCalc, FailuresLeaveTheResultEmptyAndTheSegmentUsable) {
  struct Case {
    const char* name;
    uint64_t sourceRow;
    uint64_t imagSourceRow;
    int32_t window;
    const char* log;
  };
  const Case cases[] = {
      {"source row equal to the row count", 2, 0, 0, "Source signal index out of bounds. Skipped FFT calculation."},
      {"imaginary row beyond the rows", 0, 7, 0, "Source signal index out of bounds. Skipped FFT calculation."},
      // A window value that is no kind must not end the worker: nothing would reach the grids again.
      {"window kind that is none", 0, 0, 9, "Unknown FFT window function."},
  };
  RawFFTMap rawFFTs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerMetaData segment;
    auto record = makeRecord(16, SIGKIND_COMPLEX);
    FFTResult request = makeRequest(SIGKIND_COMPLEX, c.window);
    request.sourceRow = c.sourceRow;
    request.imagSourceRow = c.imagSourceRow;
    record->fftResults["bad"] = request;
    record->fftResults["good"] = makeRequest(SIGKIND_COMPLEX, 0);
    segment.nodes["/dev1/demods/0/sample"] = record;
    test::LogCapture log;
    EXPECT_NO_THROW(computeSegmentSpectra(segment, rawFFTs));
    EXPECT_TRUE(log.contains(c.log)) << log.text();
    const FFTResult& bad = record->fftResults.at("bad");
    EXPECT_TRUE(bad.spectrum.empty());
    EXPECT_EQ(bad.amplitudeScale, 1.0);
    EXPECT_EQ(bad.nenbw, 1.0);
    EXPECT_EQ(record->fftResults.at("good").spectrum.size(), 16u);
  }
}

TEST(FFTCalc, WorkerMovesSegmentsInOrderAndStops) {
  ThreadExceptionSlot slot;
  auto queues = std::make_shared<MetaDataQueues>(TimeTracker::create());
  auto worker = std::make_shared<FFTCalc>(&slot, queues);
  worker->start();

  // Spectra and plain segments interleaved; each carries its number in its timestamp.
  const std::size_t count = 12;
  for (std::size_t i = 0; i < count; ++i) {
    auto segment = std::make_shared<TriggerMetaData>();
    segment->timestamp = i;
    if (i % 3 != 0) segment->nodes["/dev1/demods/0/sample"] = makeSegment(kSpectrumCases[i % 2])->nodes.begin()->second;
    queues->pushPending(segment, 100);
  }
  std::vector<TriggerMetaData::Ptr_t> processed;
  ASSERT_TRUE(test::waitUntil([&] {
    while (auto segment = queues->popProcessed()) processed.push_back(segment);
    return processed.size() == count;
  }));
  worker->stop();
  ASSERT_TRUE(test::waitUntil([&] { return worker->isStopped(); }));
  EXPECT_FALSE(worker->isIllegal());

  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    EXPECT_EQ(processed[i]->timestamp, i);
    if (i % 3 == 0) {
      EXPECT_TRUE(processed[i]->nodes.empty());
    } else {
      expectSpectrum(kSpectrumCases[i % 2], processed[i]->nodes.begin()->second->fftResults.at("sig"));
    }
  }
  EXPECT_EQ(queues->pendingSize(), 0u);
}

TEST(FFTCalc, SegmentOfAnOlderGenerationIsDroppedAfterTheWorker) {
  // A restart while the worker computes: the worker still hands its segment on, and the
  // grid output must not receive it.
  ThreadExceptionSlot slot;
  auto queues = std::make_shared<MetaDataQueues>(TimeTracker::create());
  auto impl = std::make_shared<FFTCalcImpl>(&slot, queues);
  auto old = makeSegment(kSpectrumCases[0]);
  queues->pushPending(old, 10);
  auto held = queues->popPending();  // what the worker's run step does first
  ASSERT_EQ(held, old);
  queues->advanceGeneration();
  queues->pushProcessed(held);
  auto fresh = std::make_shared<TriggerMetaData>();
  fresh->timestamp = 77;
  queues->pushPending(fresh, 10);
  impl->run();
  EXPECT_EQ(queues->popProcessed(), fresh);
  EXPECT_EQ(queues->popProcessed(), nullptr);
}

}  // namespace fft_calc_test
}  // namespace
}  // namespace impl
}  // namespace quelmar
