#pragma once
// The double-precision FFT plan holders: one FFTW plan with the buffers it was made
// for, re-planned when the transform length changes.
#include "FFTWAllocator.h"
#include "FFTWBuffer.h"

#include <complex>
#include <cstddef>

// FFTW's opaque plan; declared here so that fftw3.h stays in the sources.
struct fftw_plan_s;

namespace quelmar {

/// Owns one plan. Used by one thread, its owner's; creation and destruction of plans
/// take fftwPlanMutex, executing takes no lock.
class FFTWBase {
 public:
  FFTWBase() = default;
  FFTWBase(const FFTWBase&) = delete;
  FFTWBase& operator=(const FFTWBase&) = delete;
  /// Destroys the plan under fftwPlanMutex; a holder that never planned calls no FFTW.
  virtual ~FFTWBase();

  /// Ready for transforms of n points. The current length costs nothing and keeps the
  /// buffers and their contents, so callers call it before every transform. Otherwise
  /// the old plan is destroyed and a new one made, both under fftwPlanMutex; size() is
  /// then n, or 0 when n is 0 or FFTW made no plan. Throws QMException for n beyond
  /// FFTW's int lengths (holder unchanged) and the allocator's exceptions (holder left
  /// without plan).
  void setSize(std::size_t n);
  /// The length of the current plan; 0: no plan.
  std::size_t size() const noexcept { return m_size; }
  /// The plan (an fftw_plan); valid only while size() is not 0.
  fftw_plan_s* plan() const noexcept { return m_plan; }
  /// The unnormalised forward transform of the input buffer into the output buffer;
  /// does nothing without a plan. Takes no lock.
  void execute() noexcept;

 protected:
  /// Sizes the buffers for n and returns a plan on them, or null when FFTW refuses.
  /// Called by setSize only, with fftwPlanMutex held.
  virtual fftw_plan_s* createPlan(std::size_t n) = 0;

 private:
  std::size_t m_size = 0;
  fftw_plan_s* m_plan = nullptr;
};

/// n real inputs, n/2 + 1 complex outputs (bins 0 to n/2).
class FFTWRealToComplex : public FFTWBase {
 public:
  FFTWBuffer<double, FFTWAllocator<double>> in;
  FFTWBuffer<std::complex<double>, FFTWAllocator<std::complex<double>>> out;

 protected:
  fftw_plan_s* createPlan(std::size_t n) override;
};

/// n complex inputs, n complex outputs: the forward transform.
class FFTWComplexToComplex : public FFTWBase {
 public:
  FFTWBuffer<std::complex<double>, FFTWAllocator<std::complex<double>>> in;
  FFTWBuffer<std::complex<double>, FFTWAllocator<std::complex<double>>> out;

 protected:
  fftw_plan_s* createPlan(std::size_t n) override;
};

}  // namespace quelmar
