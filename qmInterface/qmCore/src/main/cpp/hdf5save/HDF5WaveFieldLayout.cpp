// The extractors of the wave and event records whose layout is more than one member per
// column: per-bin gatherings, per-channel arrays and replaced vectors.
#include "HDF5FieldLayout.h"

namespace quelmar {

namespace hdf5wavefieldlayout {
template <class E, class Range>
void appendRange(std::vector<E>& column, const Range& values) {
  column.insert(column.end(), values.begin(), values.end());
}
}  // namespace hdf5wavefieldlayout

using hdf5wavefieldlayout::appendRange;

void appendDoubleColumns(const qmPwaWave& record, HDF5Columns<double>& columns) {
  columns.at(0).push_back(record.frequency);
  std::vector<double> phases, xs, ys;
  phases.reserve(record.bins.size());
  xs.reserve(record.bins.size());
  ys.reserve(record.bins.size());
  for (const auto& bin : record.bins) {
    phases.push_back(bin.binphase);
    xs.push_back(bin.x);
    ys.push_back(bin.y);
  }
  appendRange(columns.at(1), phases);
  appendRange(columns.at(2), xs);
  appendRange(columns.at(3), ys);
}

void appendUInt8Columns(const qmPwaWave& record, HDF5Columns<uint8_t>& columns) {
  columns.at(0).push_back(record.type);
  columns.at(1).push_back(record.mode);
  columns.at(2).push_back(record.overflow);
  columns.at(3).push_back(record.commensurable);
}

void appendUInt32Columns(const qmPwaWave& record, HDF5Columns<uint32_t>& columns) {
  columns.at(0).push_back(record.inputselect);
  columns.at(1).push_back(record.oscselect);
  columns.at(2).push_back(record.harmonic);
  std::vector<uint32_t> counts;
  counts.reserve(record.bins.size());
  for (const auto& bin : record.bins) counts.push_back(bin.countbin);
  appendRange(columns.at(3), counts);
}

void appendUInt8Columns(const qmScopeWave& record, HDF5Columns<uint8_t>& columns) {
  appendRange(columns.at(0), record.channelenable);
  appendRange(columns.at(1), record.channelinput);
  columns.at(2).push_back(record.triggerenable);
  columns.at(3).push_back(record.triggerinput);
  appendRange(columns.at(4), record.channelbwlimit);
  appendRange(columns.at(5), record.channelmath);
  columns.at(6).push_back(record.datatransfermode);
  columns.at(7).push_back(record.blockmarker);
  columns.at(8).push_back(record.flags);
  columns.at(9).push_back(record.sampleformat);
}

void appendUInt32Columns(const qmScopeWave& record, HDF5Columns<uint32_t>& columns) {
  columns.at(0).push_back(record.enabledchannels);
  columns.at(1).push_back(record.sequencenumber);
  columns.at(2).push_back(record.segmentnumber);
  columns.at(3).push_back(record.totalsegments);
  columns.at(4).push_back(record.blocknumber);
}

void appendUInt64Columns(const qmScopeWave& record, HDF5Columns<uint64_t>& columns) {
  columns.at(0).push_back(record.timestamp);
  columns.at(1).push_back(record.firstsampletimestamp);
  columns.at(2).push_back(record.triggertimestamp);
  columns.at(3).push_back(record.totalsamples);
  columns.at(4).push_back(record.samplecount);
}

void appendUInt8Columns(const CoreVectorData& record, HDF5Columns<uint8_t>& columns) {
  columns.at(0).push_back(record.flags);
  // A chunk's "vector" holds the bytes of its last record only (one shape per data set).
  columns.at(1).assign(record.vector->begin(), record.vector->end());
}

void appendDoubleColumns(const CoreImpedanceSample& record, HDF5Columns<double>& columns) {
  columns.at(0).push_back(record.realz);
  columns.at(1).push_back(record.imagz);
  columns.at(2).push_back(record.frequency);
  columns.at(3).push_back(record.phase);
  columns.at(4).push_back(record.param0);
  columns.at(5).push_back(record.param1);
  columns.at(6).push_back(record.drive);
  columns.at(7).push_back(record.bias);
}

}  // namespace quelmar
