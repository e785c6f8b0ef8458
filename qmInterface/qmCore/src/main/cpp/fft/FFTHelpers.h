#pragma once
// The FFT toolkit of the spectrum calculators: plan holders in double and single
// precision, windows with their cache, and the demodulator filter response.
#include "FFTWBase.h"
#include "FFTWFBase.h"
#include "FFTWindow.h"
#include "FFTWindowCache.h"
#include "FilterResponse.h"
