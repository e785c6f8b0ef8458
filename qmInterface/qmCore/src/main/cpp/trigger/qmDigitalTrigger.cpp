/*
 * Implements the digital trigger on the dio bits of demodulator samples, the bits of DIO samples
 * and the flags of impedance samples. Each element's masked bits are compared with the masked
 * pattern and with the bits of the previous element that passed the delay gate.
 */
#include "qmDigitalTrigger.h"

#include "TriggerLoops.h"

namespace quelmar {

template <class T>
qmDigitalTrigger<T>::qmDigitalTrigger(double timeBase, TriggerSettings* settings) : qmTrigger(timeBase, settings) {}

template <class T>
void qmDigitalTrigger<T>::process(const QMEvent& event, TriggerEventQueue& queue, uint64_t maxQueued,
                                  tickType timestamp) {
  processPlainElements<T>(*this, event, queue, maxQueued, timestamp,
                          [this](const TriggerElement<T>& e) { return evaluate(e.time, digitalBits(e.record)); });
}

template <class T>
bool qmDigitalTrigger<T>::evaluate(tickType t, uint32_t value) {
  if (!passDelayGate(t)) {
    return false;
  }
  bool reported = false;
  if (hasPrevious) {
    // Example: with bitmask 0x3 and bits 0x1, a value of 0b01 after 0b00 is a rising edge, and
    // 0b11 after 0b01 is a falling edge. Bits outside the mask are ignored on both sides.
    const uint32_t mask = settings->bitmask;
    const uint32_t pattern = static_cast<uint32_t>(settings->bits) & mask;
    const uint32_t current = value & mask;
    const uint32_t previous = previousValue & mask;
    const bool rising = (settings->edge & 1) != 0 && current == pattern && previous != current;
    const bool falling = !rising && (settings->edge & 2) != 0 && current != pattern && previous == pattern;
    if (rising || falling) {
      reported = passHoldoff(t, t);
    }
  }
  // The raw value is stored, not the masked one, so a later change of bitmask applies to the
  // previous value as well.
  hasPrevious = true;
  previousValue = value;
  previousTime = t;
  return reported;
}

template class qmDigitalTrigger<qmDemodSample>;
template class qmDigitalTrigger<qmDioSample>;
template class qmDigitalTrigger<CoreImpedanceSample>;

}  // namespace quelmar
