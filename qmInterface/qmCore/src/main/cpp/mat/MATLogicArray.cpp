/*
 * Builds, writes and reads the logical scalar. The constructor puts flags, dimensions and name
 * into children and keeps the value in a small-form tag; serialize writes the tag, the children
 * and then that value tag. deserialize rebuilds the same shape, whatever form the file stored the
 * value in.
 */
#include "MATLogicArray.h"

#include "MATArray.h"
#include "MATBytes.h"
#include "MATCodes.h"
#include "MATSubelements.h"
#include "QMLog.h"

#include <boost/current_function.hpp>

namespace quelmar {

namespace {
// The value rides in the tag's data bytes as a single byte: 1 for true, 0 for false.
MATTag logicalValueTag(bool value) { return MATTag::packedSmall(miUINT8, 1, value ? 1 : 0); }
}  // namespace

MATLogicArray<bool>::MATLogicArray(const std::string& name, bool value)
    : MATBase(MATTag(miMATRIX, 0)), valueTag(logicalValueTag(value)) {
  children.push_back(std::make_shared<MATFlags>(mxUINT8_CLASS, false, false, true));
  children.push_back(std::make_shared<MATDimension>(1, 1));
  children.push_back(std::make_shared<MATName>(name));
}

void MATLogicArray<bool>::serialize(std::ostream& os) const {
  tag.serialize(os);
  serializeChildren(os);
  valueTag.serialize(os);
  writeMATBytes(os, data.data(), std::min<uint64_t>(dataBytes, data.size()));
  writeMATZeros(os, padding);
}

void MATLogicArray<bool>::deserialize(std::istream& is) {
  QM_LOG(logging::status) << "Deserializing MATLogicArray.";
  const auto [dimension, name] = readMATMatrixHead(is);
  MATTag stored;
  stored.deserialize(is);
  // Every stored value is consumed, so the stream stays in step; the scalar keeps the first.
  const std::vector<uint8_t> raw = readMATMatrixData(is, stored, dimension->count(), 1);
  // No stored value reads as false; any non-zero first byte, such as 2, reads as true.
  valueTag = logicalValueTag(!raw.empty() && raw[0] != 0);
  data.clear();
  dataBytes = 0;
  padding = 0;
  // Children are rebuilt in the constructor's order, and the flags are reset to the logical uint8
  // ones whatever the file held.
  children.assign({std::make_shared<MATFlags>(mxUINT8_CLASS, false, false, true), dimension, name});
}

void MATLogicArray<bool>::updateName(const std::string& name) {
  setMatrixName(*this, name, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

}  // namespace quelmar
