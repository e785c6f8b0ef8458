/*
 * Holds the single-precision plan. It uses the float library's functions and fftwfPlanMutex, with
 * the same re-plan helpers as the double holders.
 */
#include "FFTWFBase.h"

#include "FFTWPlanMutex.h"
#include "FFTWReplan.h"

#include <fftw3.h>

namespace quelmar {

// The complex<float> output buffer is cast to fftwf_complex.
static_assert(sizeof(std::complex<float>) == sizeof(fftwf_complex), "FFTW's complex layout");

namespace {

void destroyPlanF(fftwf_plan plan) { fftwf_destroy_plan(plan); }

}  // namespace

FFTWFBase::~FFTWFBase() { destroyPlanLocked(fftwfPlanMutex, m_size, m_plan, destroyPlanF); }

void FFTWFBase::setSize(std::size_t n) {
  replanLocked(fftwfPlanMutex, m_size, m_plan, n, destroyPlanF,
               [this](std::size_t length) { return createPlan(length); });
}

void FFTWFBase::execute() noexcept {
  if (m_size != 0) fftwf_execute(m_plan);
}

fftwf_plan_s* FFTWFRealToComplex::createPlan(std::size_t n) {
  in.resize(n);
  // Real input yields bins 0 to n/2: n = 1024 gives 513 outputs.
  out.resize(n / 2 + 1);
  return fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data(), reinterpret_cast<fftwf_complex*>(out.data()),
                               FFTW_ESTIMATE);
}

}  // namespace quelmar
