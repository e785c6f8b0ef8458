#pragma once
// The FFT worker of the data acquisition module: a thread of its own between the two
// segment queues, so spectra never hold up the module thread. It takes every segment
// from the pending queue in arrival order, computes the spectra it asks for and passes
// it on to the processed queue, segments without spectra included, so order is kept.
#include "DataAcquisitionRecords.h"
#include "QMBase.h"
#include "QMBaseImpl.h"
#include "RawFFT.h"

#include <map>
#include <memory>
#include <string>

namespace quelmar {

class ThreadExceptionSlot;

namespace impl {

class MetaDataQueues;

/// Signal name -> transform state; one per distinct signal name, reused by every node.
using RawFFTMap = std::map<std::string, RawFFT::Ptr_t>;

/// Computes every FFTResult of every node record of the segment (node path, then
/// signal name order). A result whose source rows are missing or whose transform
/// fails is logged at error and left as it was; the segment always stays usable.
void computeSegmentSpectra(TriggerMetaData& segment, RawFFTMap& rawFFTs);

class FFTCalcImpl : public QMBaseImpl {
 public:
  /// queues is shared with the module; exceptionSlot as for QMBaseImpl.
  FFTCalcImpl(ThreadExceptionSlot* exceptionSlot, std::shared_ptr<MetaDataQueues> queues);
  ~FFTCalcImpl() override;

  void onThreadStart() override;
  /// One segment from pending to processed; sleeps 10 ms when none waits.
  void run() override;

 private:
  std::shared_ptr<MetaDataQueues> m_queues;
  RawFFTMap m_rawFFTs;  // worker thread only
};

}  // namespace impl

/// Facade of the worker (thread "FFTCalc"). The module adds it as a child of its own
/// thread base, which starts it; stopping the module stops it.
class FFTCalc : public QMBase {
 public:
  FFTCalc(ThreadExceptionSlot* exceptionSlot, std::shared_ptr<impl::MetaDataQueues> queues);
  void onThreadStart() override;
  void run() override;
};

}  // namespace quelmar
