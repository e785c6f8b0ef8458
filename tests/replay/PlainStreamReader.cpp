/*
 * Subscribes on construction; read() then fills one fixed buffer with receives, cuts whole frames
 * in place and hands each demodulator block, checked by demodSamples, to a callback that returns
 * its sample count. count() only sums those counts, while readColumns() also transposes the
 * records into DemodColumns. The last timestamp is kept across calls, so the step check runs
 * unbroken over frames and receives.
 */
#include "PlainStreamReader.h"

#include "DemodColumns.h"
#include "HostByteOrder.h"
#include "PayloadEncoding.h"
#include "QMEvent.h"
#include "QMException.h"
#include "ReplayDevice.h"
#include "ReplayWire.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quelmar {
namespace replay {

namespace {

// A buffer that fills up without a whole frame in it throws, so it must hold the largest frame.
constexpr std::size_t kReadBufferSize = kMaxReplayFrame;
/// Value type, sample count and path length before the path of a value block.
constexpr std::size_t kBlockHead = 2 + 4 + 2;

/// The samples of one demodulator value block, checked against the block's size.
struct SampleRun {
  const uint8_t* records;
  std::size_t count;
};

SampleRun demodSamples(const WireFrame& frame) {
  if (frame.size < kBlockHead) QM_THROW(QMIOException("value block of " + std::to_string(frame.size) + " bytes"));
  const uint16_t valueType = readLE<uint16_t>(frame.body);
  const uint32_t count = readLE<uint32_t>(frame.body + 2);
  const std::size_t pathLength = readLE<uint16_t>(frame.body + 6);
  if (valueType != QM_VALUE_DEMOD_SAMPLE) {
    QM_THROW(QMIOException("value type " + std::to_string(valueType) + " streamed"));
  }
  const std::size_t head = kBlockHead + pathLength;
  // The size check comes first so the subtraction cannot wrap; a trailing partial record fails the
  // remainder test. With a 20-byte path and a count of 100, the body must be exactly 28 bytes plus
  // 100 records.
  if (frame.size < head || (frame.size - head) / kDemodRecordBytes != count ||
      (frame.size - head) % kDemodRecordBytes != 0) {
    QM_THROW(QMIOException("value block of " + std::to_string(frame.size) + " bytes for " + std::to_string(count) +
                           " samples"));
  }
  return SampleRun{frame.body + head, count};
}

}  // namespace

PlainStreamReader::PlainStreamReader(uint16_t port) : m_client(port), m_buffer(kReadBufferSize) {
  // The subscription uses reference 1, so its reply fails the ref 0 test in read and is skipped.
  m_client.send(requestFrame(MessageCode::Subscribe, 1, kStreamPath));
}

template <class OnBlock>
std::size_t PlainStreamReader::read(std::size_t minSamples, OnBlock onBlock) {
  std::size_t samples = 0;
  // Whole frames are counted, so the result can exceed minSamples.
  while (samples < minSamples) {
    if (m_filled == m_buffer.size()) QM_THROW(QMIOException("frame larger than the read buffer"));
    m_filled += m_client.receive(m_buffer.data() + m_filled, m_buffer.size() - m_filled);
    const std::size_t used = cutFrames(m_buffer.data(), m_filled, [&](const WireFrame& frame) {
      // The subscription's reply is the only other frame.
      if (frame.type != wireCode(MessageCode::NodeValue) || frame.ref != 0) return;
      samples += onBlock(demodSamples(frame));
    });
    // Only the unconsumed tail moves to the front; the regions may overlap, hence memmove.
    std::memmove(m_buffer.data(), m_buffer.data() + used, m_filled - used);
    m_filled -= used;
  }
  return samples;
}

std::size_t PlainStreamReader::count(std::size_t minSamples) {
  return read(minSamples, [](const SampleRun& run) { return run.count; });
}

std::size_t PlainStreamReader::readColumns(std::size_t minSamples, DemodColumns& columns) {
  return read(minSamples, [&](const SampleRun& run) {
    for (std::size_t done = 0; done < run.count;) {
      // With capacity 1000, rows 900 and a run of 250: 100 rows fill 900 to 999, rows goes back to
      // 0, and the other 150 fill 0 to 149, leaving rows at 150.
      if (columns.rows == columns.capacity()) columns.rows = 0;
      const std::size_t n = std::min(run.count - done, columns.capacity() - columns.rows);
      transpose(run.records + done * kDemodRecordBytes, n, columns);
      done += n;
    }
    return run.count;
  });
}

void PlainStreamReader::transpose(const uint8_t* records, std::size_t n, DemodColumns& columns) {
  // Locals, not members: a store through a column must not make the compiler reload them.
  const std::size_t row = columns.rows;
  uint64_t* timestamp = columns.timestamp.data() + row;
  double* x = columns.x.data() + row;
  double* y = columns.y.data() + row;
  double* frequency = columns.frequency.data() + row;
  double* phase = columns.phase.data() + row;
  uint32_t* dio = columns.dio.data() + row;
  uint32_t* trigger = columns.trigger.data() + row;
  double* auxin0 = columns.auxin0.data() + row;
  double* auxin1 = columns.auxin1.data() + row;
  // Before the first sample ever, the previous stamp is taken to be one step earlier, so the first
  // one counts as no gap.
  uint64_t last = m_haveTimestamp ? m_lastTimestamp : loadHostLE<uint64_t>(records) - kTimestampStep;
  uint64_t gaps = 0;
  for (std::size_t s = 0; s < n; ++s, records += kDemodRecordBytes) {
    const uint64_t stamp = loadHostLE<uint64_t>(records);
    // Unsigned subtraction: a stamp that goes backwards or repeats also differs from
    // kTimestampStep and counts.
    gaps += stamp - last != kTimestampStep ? 1 : 0;
    last = stamp;
    timestamp[s] = stamp;
    x[s] = loadHostLE<double>(records + 8);
    y[s] = loadHostLE<double>(records + 16);
    frequency[s] = loadHostLE<double>(records + 24);
    phase[s] = loadHostLE<double>(records + 32);
    dio[s] = loadHostLE<uint32_t>(records + 40);
    trigger[s] = loadHostLE<uint32_t>(records + 44);
    auxin0[s] = loadHostLE<double>(records + 48);
    auxin1[s] = loadHostLE<double>(records + 56);
  }
  m_lastTimestamp = last;
  m_haveTimestamp = true;
  m_gaps += gaps;
  columns.rows = row + n;
}

}  // namespace replay
}  // namespace quelmar
