// scipy.io as the independent reader and writer of MAT files: a tree built here loads in
// scipy.io.loadmat with the names, classes, shapes and values it was built with, and
// files that scipy.io.savemat writes, compressed or not, read back here.
#include "MATArray.h"
#include "MATBuilders.h"
#include "MATCell.h"
#include "MATFileHeader.h"
#include "MATLogicArray.h"
#include "MATString.h"
#include "MATStruct.h"
#include "MATSubelements.h"
#include "MATTestSupport.h"
#include "MATScipyDump.h"
#include "PythonOracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>

namespace quelmar {
namespace test {
namespace {

// The tree for the scipy check holds a 1 x 2 struct of real and complex doubles and strings, and a
// 1 x 1 struct of a cell with an unset slot, a logical, integer classes up to uint64, complex
// singles and a NaN. Each value maps to one line of the expected dump below.
MATBase::Ptr_t handBuiltRoot() {
  auto alpha = std::make_shared<MATStruct>("", 1, 2, std::vector<std::string>{"values", "label"});
  // The arguments are row, column and field index. Values are column-major: 1..6 in a 2 x 3 array
  // read back in scipy as rows [1, 3, 5] and [2, 4, 6].
  alpha->setField(0, 0, 0,
                  std::make_shared<MATArray<double>>("", 2, 3, mxDOUBLE_CLASS, std::vector<double>{1, 2, 3, 4, 5, 6}));
  alpha->setField(0, 0, 1, makeStringElement("abc"));
  // Real parts {1, 3} and imaginary parts {2, -4} pair up by index into (1+2j) and (3-4j).
  alpha->setField(0, 1, 0, std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector<double>{1, 3},
                                                              std::vector<double>{2, -4}));
  // This byte is above 127, and scipy's dump lists the text as the two bytes c3a9.
  alpha->setField(0, 1, 1, makeStringElement("\xe9"));

  auto cell = std::make_shared<MATCell>("", 1, 3);
  cell->setCell(0, makeUInt8Scalar(255));
  // Slot 1 stays unset and is written as the empty element, which scipy reads as a 0 x 0 uint8
  // array.
  cell->setCell(2, makeStringElement("xy"));
  auto beta = std::make_shared<MATStruct>(
      "", 1, 1, std::vector<std::string>{"cell", "flag", "count", "zeros", "wave", "big", "single", "mixed"});
  beta->setField(0, 0, 0, cell);
  beta->setField(0, 0, 1, std::make_shared<MATLogicArray<bool>>("", true));
  beta->setField(0, 0, 2, makeUInt32Scalar(7));
  beta->setField(0, 0, 3, std::make_shared<MATArray<double>>("", 1, 3, mxDOUBLE_CLASS, std::vector<double>(3, 0.0)));
  beta->setField(0, 0, 4, std::make_shared<MATArray<short>>("", 1, 3, mxINT16_CLASS, std::vector<short>{1, -2, 3}));
  // 2^40 + 5 = 1099511627781 needs more than 32 bits, so it must come back through all 8 bytes.
  beta->setField(0, 0, 5, makeUInt64Scalar((uint64_t{1} << 40) + 5));
  beta->setField(0, 0, 6, std::make_shared<MATArray<float>>("", 1, 2, mxSINGLE_CLASS, std::vector<float>{1, 2},
                                                             std::vector<float>{3, -4}));
  beta->setField(0, 0, 7, std::make_shared<MATArray<double>>(
                              "", 1, 2, mxDOUBLE_CLASS,
                              std::vector<double>{0.0, std::numeric_limits<double>::quiet_NaN()}));

  auto root = std::make_shared<MATStruct>("root", 1, 1, std::vector<std::string>{"alpha", "beta"});
  root->setField(0, 0, 0, alpha);
  root->setField(0, 0, 1, beta);
  return root;
}

TEST(MATScipy, HandBuiltTreeLoadsInScipy) {
  const MATBase::Ptr_t root = handBuiltRoot();
  // Both passes run on the finished tree before the write. Names below the root's fields are
  // cleared first, and then every byte count is set from the tree as it now stands.
  clearNestedNames(*root, 0);
  updateTagSizes(*root);
  const std::string path = tempHome() + "/hand_built.mat";
  {
    // The inner scope closes and flushes the file before scipy opens it.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << matFileHeader();
    root->write(file);
    ASSERT_TRUE(file.good());
  }
  const ScipyDump dump = scipyDumpMat(path);
  // A non-zero status stops the test here and prints scipy's output.
  ASSERT_EQ(dump.status, 0) << dump.output;
  // The 1 x 1 root writes only its field values, so scipy finds alpha and beta as top-level
  // variables and never sees the name root. Char data is listed as the hex of each string's bytes,
  // as in 616263 for abc.
  const std::vector<std::string> expected = {
      "alpha struct (1, 2) values,label",
      "alpha[0, 0].values float64 (2, 3) [[1.0, 3.0, 5.0], [2.0, 4.0, 6.0]]",
      "alpha[0, 0].label char (1,) ['616263']",
      "alpha[0, 1].values complex128 (1, 2) [[(1+2j), (3-4j)]]",
      "alpha[0, 1].label char (1,) ['c3a9']",
      "beta struct (1, 1) cell,flag,count,zeros,wave,big,single,mixed",
      "beta[0, 0].cell cell (1, 3)",
      "beta[0, 0].cell{[0, 0]} uint8 (1, 1) [[255]]",
      "beta[0, 0].cell{[0, 1]} uint8 (0, 0) []",
      "beta[0, 0].cell{[0, 2]} char (1,) ['7879']",
      "beta[0, 0].flag bool (1, 1) [[True]]",
      "beta[0, 0].count uint32 (1, 1) [[7]]",
      "beta[0, 0].zeros float64 (1, 3) [[0.0, 0.0, 0.0]]",
      "beta[0, 0].wave int16 (1, 3) [[1, -2, 3]]",
      "beta[0, 0].big uint64 (1, 1) [[1099511627781]]",
      "beta[0, 0].single complex64 (1, 2) [[(1+3j), (2-4j)]]",
      "beta[0, 0].mixed float64 (1, 2) [[0.0, nan]]",
  };
  EXPECT_EQ(dump.lines, expected);
}

// Writes the class, a logical mark, the extents and the values of one MATArray<T>. For any other
// type it writes nothing and returns false, so the caller can try one value type after another.
template <class T>
bool describeArray(const MATBase& element, std::ostream& out) {
  const auto* array = dynamic_cast<const MATArray<T>*>(&element);
  if (array == nullptr) return false;
  // Child 0 must be the flags and child 1 the dimension; at() throws std::out_of_range when there
  // are fewer children.
  const auto& flags = static_cast<const MATFlags&>(*array->children.at(0));
  const auto& dimension = static_cast<const MATDimension&>(*array->children.at(1));
  out << matClassName(flags.arrayClass()) << (flags.logical ? " logical " : " ") << dimension.rows << 'x'
      << dimension.columns;
  const auto values = [&out](const std::vector<T>& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      out << (i == 0 ? " " : ",");
      // Floats stream with the default precision (1.5, 4). Integers go through std::to_string, so
      // char-sized types print as numbers, as in 255, and not as characters.
      if constexpr (std::is_floating_point_v<T>) {
        out << data[i];
      } else {
        out << std::to_string(data[i]);
      }
    }
  };
  values(array->realData);
  // The 1 x 2 complex row prints as 1,3 imag 2,-4.
  if (array->isComplex) {
    out << " imag";
    values(array->imagData);
  }
  return true;
}

/// One line per element of the tree: its path, class, extents and values.
void describe(const MATBase::Ptr_t& element, const std::string& path, std::vector<std::string>& lines) {
  std::ostringstream out;
  out << path << ' ';
  if (element == nullptr) {
    lines.push_back(out.str() + "none");
    return;
  }
  // Extents come from child 1 only when it is a MATDimension; otherwise they print as ?.
  const auto* dimension = element->children.size() > 1 ? dynamic_cast<const MATDimension*>(element->children[1].get())
                                                       : nullptr;
  const std::string extents =
      dimension != nullptr ? std::to_string(dimension->rows) + "x" + std::to_string(dimension->columns) : "?";
  if (const auto* text = dynamic_cast<const MATString*>(element.get())) {
    out << "char " << extents << " '";
    for (const uint16_t unit : text->text) out << static_cast<char>(unit);
    lines.push_back(out.str() + "'");
  } else if (const auto* structure = dynamic_cast<const MATStruct*>(element.get())) {
    out << "struct " << extents << " fields";
    for (std::size_t f = 0; f < structure->fieldNames.size(); ++f) out << (f == 0 ? " " : ",") << structure->fieldNames[f];
    lines.push_back(out.str());
    // Struct values start at firstField and run element by element, each element holding all its
    // fields. With 2 fields, slot 3 is element 1, field 1, which gives path(1).second.
    for (std::size_t i = structure->firstField; i < structure->children.size(); ++i) {
      const std::size_t slot = i - structure->firstField;
      describe(structure->children[i],
               path + "(" + std::to_string(slot / structure->fieldCount) + ")." +
                   structure->fieldNames[slot % structure->fieldCount],
               lines);
    }
  } else if (const auto* cell = dynamic_cast<const MATCell*>(element.get())) {
    lines.push_back(out.str() + "cell " + extents);
    for (std::size_t i = cell->firstCell; i < cell->children.size(); ++i) {
      describe(cell->children[i], path + "{" + std::to_string(i - cell->firstCell) + "}", lines);
    }
  } else if (describeArray<double>(*element, out) || describeArray<float>(*element, out) ||
             describeArray<signed char>(*element, out) || describeArray<unsigned char>(*element, out) ||
             describeArray<short>(*element, out) || describeArray<unsigned short>(*element, out) ||
             describeArray<int>(*element, out) || describeArray<unsigned int>(*element, out) ||
             describeArray<long long>(*element, out) || describeArray<unsigned long long>(*element, out)) {
    lines.push_back(out.str());
  } else {
    lines.push_back(out.str() + "unexpected element");
  }
}

TEST(MATScipy, ScipyFilesReadBack) {
  const std::string base = tempHome() + "/scipy_written_";
  // Names, shapes and texts chosen so that scipy uses every form the reader must know:
  // small-form names (up to 4 characters) and data (up to 4 bytes), char data as miUTF8,
  // a logical, a struct, a cell, complex values, and compression.
  const std::string script =
      "import numpy as np, scipy.io\n"
      "data = {\n"
      "    'alpha_values': np.array([[1.5, -2.0, 3.25], [4.0, 5.0, 6.0]]),\n"
      "    'pair': np.array([[1, -2]], dtype=np.int16),\n"
      "    'text_value': 'hello',\n"
      "    'nested': {'first': np.array([[7]], dtype=np.int32), 'second': 'ab'},\n"
      "    'cells': np.array([[np.array([[1.0]]), 'xy']], dtype=object),\n"
      "    'flag': np.array([[True]]),\n"
      "    'complex_values': np.array([[1 + 2j, 3 - 4j]]),\n"
      "    'big': np.array([[2**40 + 5]], dtype=np.uint64),\n"
      "    'single_values': np.array([[0.5, 1.5, 2.5]], dtype=np.float32),\n"
      "    'bytes': np.array([[1, 2, 3]], dtype=np.uint8),\n"
      "}\n"
      "for suffix, compress in (('plain', False), ('zipped', True)):\n"
      "    scipy.io.savemat(" + pyString(base) + " + suffix + '.mat', data, do_compression=compress)\n";
  // runPython returns the output first and the exit status second.
  const auto result = runPython(script);
  ASSERT_EQ(result.second, 0) << result.first;
  // The 2 x 3 alpha_values, with rows [1.5, -2, 3.25] and [4, 5, 6], reads back column-major as
  // 1.5,4,-2,5,3.25,6. The nested dict comes back as a 1 x 1 struct and the object array as a
  // cell.
  const std::vector<std::string> expected = {
      "alpha_values mxDOUBLE_CLASS 2x3 1.5,4,-2,5,3.25,6",
      "pair mxINT16_CLASS 1x2 1,-2",
      "text_value char 1x5 'hello'",
      "nested struct 1x1 fields first,second",
      "nested(0).first mxINT32_CLASS 1x1 7",
      "nested(0).second char 1x2 'ab'",
      "cells cell 1x2",
      "cells{0} mxDOUBLE_CLASS 1x1 1",
      "cells{1} char 1x2 'xy'",
      "flag mxUINT8_CLASS logical 1x1 1",
      "complex_values mxDOUBLE_CLASS 1x2 1,3 imag 2,-4",
      "big mxUINT64_CLASS 1x1 1099511627781",
      "single_values mxSINGLE_CLASS 1x3 0.5,1.5,2.5",
      "bytes mxUINT8_CLASS 1x3 1,2,3",
  };
  // The compressed file and the plain file must give identical lines.
  for (const char* suffix : {"plain", "zipped"}) {
    SCOPED_TRACE(suffix);
    const std::string bytes = readFile(base + suffix + ".mat");
    ASSERT_GT(bytes.size(), 128u);
    std::vector<std::string> lines;
    // The first 128 bytes are the file header. Each top-level element after them is described
    // under the name it holds.
    for (const auto& element : readAllElements(bytes.substr(128))) describe(element, matrixName(element), lines);
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
