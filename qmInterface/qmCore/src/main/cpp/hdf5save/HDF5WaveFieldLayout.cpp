// The extractors of the wave and event records whose layout is more than one member per
// column: per-channel arrays and replaced vectors.
#include "HDF5FieldLayout.h"

namespace quelmar {

namespace hdf5wavefieldlayout {
template <class E, class Range>
void appendRange(std::vector<E>& column, const Range& values) {
  column.insert(column.end(), values.begin(), values.end());
}
}  // namespace hdf5wavefieldlayout

using hdf5wavefieldlayout::appendRange;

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

}  // namespace quelmar
