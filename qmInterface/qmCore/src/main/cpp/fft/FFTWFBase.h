#pragma once
// The single-precision FFT plan holder, for callers whose records are floats.
#include "FFTWBuffer.h"

#include <complex>
#include <cstddef>

// FFTW's opaque single-precision plan; declared here so that fftw3.h stays in the sources.
struct fftwf_plan_s;

namespace quelmar {

/// Owns one plan. Used by one thread, its owner's; creation and destruction of plans
/// take fftwfPlanMutex, executing takes no lock.
class FFTWFBase {
 public:
  FFTWFBase() = default;
  FFTWFBase(const FFTWFBase&) = delete;
  FFTWFBase& operator=(const FFTWFBase&) = delete;
  /// Destroys the plan under fftwfPlanMutex; a holder that never planned calls no FFTW.
  virtual ~FFTWFBase();

  /// As FFTWBase::setSize, under fftwfPlanMutex.
  void setSize(std::size_t n);
  /// The length of the current plan; 0: no plan.
  std::size_t size() const noexcept { return m_size; }
  /// The plan (an fftwf_plan); valid only while size() is not 0.
  fftwf_plan_s* plan() const noexcept { return m_plan; }
  /// The unnormalised forward transform; does nothing without a plan. Takes no lock.
  void execute() noexcept;

 protected:
  /// Sizes the buffers for n and returns a plan on them, or null when FFTW refuses.
  /// Called by setSize only, with fftwfPlanMutex held.
  virtual fftwf_plan_s* createPlan(std::size_t n) = 0;

 private:
  std::size_t m_size = 0;
  fftwf_plan_s* m_plan = nullptr;
};

/// n real inputs, n/2 + 1 complex outputs (bins 0 to n/2), on the ordinary heap.
class FFTWFRealToComplex : public FFTWFBase {
 public:
  FFTWBuffer<float> in;
  FFTWBuffer<std::complex<float>> out;

 protected:
  fftwf_plan_s* createPlan(std::size_t n) override;
};

}  // namespace quelmar
