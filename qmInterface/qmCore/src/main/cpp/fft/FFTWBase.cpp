/*
 * Holds the double-precision plans. setSize and the destructor pass the plan and fftw_destroy_plan
 * to the shared locked helpers, and each subclass's createPlan sizes its buffers and then plans on
 * them.
 */
#include "FFTWBase.h"

#include "FFTWPlanMutex.h"
#include "FFTWReplan.h"

#include <fftw3.h>

namespace quelmar {

// The complex<double> buffers are cast to fftw_complex for FFTW, which relies on equal layout.
static_assert(sizeof(std::complex<double>) == sizeof(fftw_complex), "FFTW's complex layout");

namespace {

void destroyPlan(fftw_plan plan) { fftw_destroy_plan(plan); }

}  // namespace

FFTWBase::~FFTWBase() { destroyPlanLocked(fftwPlanMutex, m_size, m_plan, destroyPlan); }

void FFTWBase::setSize(std::size_t n) {
  replanLocked(fftwPlanMutex, m_size, m_plan, n, destroyPlan,
               [this](std::size_t length) { return createPlan(length); });
}

void FFTWBase::execute() noexcept {
  // A size of 0 means no valid plan, so nothing runs.
  if (m_size != 0) fftw_execute(m_plan);
}

fftw_plan_s* FFTWRealToComplex::createPlan(std::size_t n) {
  in.resize(n);
  out.resize(n / 2 + 1);
  // FFTW_ESTIMATE plans without trial transforms, so the buffers' contents are not overwritten
  // while planning.
  return fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                              FFTW_ESTIMATE);
}

fftw_plan_s* FFTWComplexToComplex::createPlan(std::size_t n) {
  in.resize(n);
  out.resize(n);
  return fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(in.data()),
                          reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
}

}  // namespace quelmar
