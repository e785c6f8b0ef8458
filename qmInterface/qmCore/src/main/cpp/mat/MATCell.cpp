/*
 * Builds a cell array in one of two ways. From a name and extents, every cell shares one empty
 * uint8 element. From flags read from a file, deserialize then reads the dimensions, the name and
 * each cell element in turn. Cell k sits at child firstCell + k.
 */
#include "MATCell.h"

#include "MATArray.h"
#include "MATReader.h"
#include "MATSubelements.h"
#include "QMLog.h"

#include <boost/current_function.hpp>

#include <stdexcept>

namespace quelmar {

MATCell::MATCell(const std::string& name, std::size_t rowCount, std::size_t columnCount)
    : MATBase(MATTag(miMATRIX, 0)), rows(rowCount), columns(columnCount) {
  children.push_back(std::make_shared<MATFlags>(mxCELL_CLASS));
  children.push_back(std::make_shared<MATDimension>(rows, columns));
  children.push_back(std::make_shared<MATName>(name));
  firstCell = children.size();
  // matValueSlots throws before the resize when the count is too large. A 2 x 3 cell gets six
  // slots, all pointing at the same empty array.
  children.resize(firstCell + matValueSlots(rows * columns, 1), std::make_shared<MATArray<unsigned char>>());
}

MATCell::MATCell(const MATFlags& flags) : MATBase(MATTag(miMATRIX, 0)), firstCell(1) {
  children.push_back(std::make_shared<MATFlags>(flags));
}

void MATCell::setCell(std::size_t k, const Ptr_t& element) {
  if (k >= children.size() || firstCell + k >= children.size()) {
    throw std::out_of_range("MATCell::setCell: no cell " + std::to_string(k));
  }
  children[firstCell + k] = element;
}

void MATCell::serialize(std::ostream& os) const {
  tag.serialize(os);
  serializeChildren(os);
}

void MATCell::deserialize(std::istream& is) {
  QM_LOG(logging::status) << "Deserializing MATCell.";
  const auto [dimension, name] = readMATMatrixHead(is);
  // Keeps only the flags as child 0, adding default cell flags if there were none, before the
  // dimensions, name and cells are appended.
  if (children.empty()) children.push_back(std::make_shared<MATFlags>(mxCELL_CLASS));
  children.resize(1);
  children.push_back(dimension);
  children.push_back(name);
  firstCell = children.size();
  rows = static_cast<uint64_t>(dimension->rows);
  columns = static_cast<uint64_t>(dimension->columns);
  // Every cell takes at least a tag's 8 bytes, so a corrupt count ends with the input.
  // Rows outer, columns inner: the cells follow each other in one run.
  for (uint64_t i = 0, cells = rows * columns; i < cells; ++i) children.push_back(readElement(is));
}

void MATCell::updateName(const std::string& name) {
  setMatrixName(*this, name, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

}  // namespace quelmar
