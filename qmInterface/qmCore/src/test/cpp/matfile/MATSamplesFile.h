#pragma once
// The converter tests' way into a file: the converted element becomes the one variable
// "x" of a MAT file of its own, which scipy then loads.
#include "MATBase.h"
#include "MATFileTestSupport.h"
#include "MATScipyDump.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace mat_samples_file {

/// The element as variable "x" of a file of its own, as scipy reads it.
inline ScipyDump dumpAsVariable(const MATBase::Ptr_t& element, const std::string& name) {
  return dumpMatVariables({{"x", element}}, name);
}

/// The lines that do not start with prefix: drops what a test checks elsewhere.
inline std::vector<std::string> withoutPrefix(std::vector<std::string> lines, const std::string& prefix) {
  const auto starts = [&prefix](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; };
  lines.erase(std::remove_if(lines.begin(), lines.end(), starts), lines.end());
  return lines;
}

/// The lines that start with prefix, with the prefix cut off.
inline std::vector<std::string> underPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) result.push_back(line.substr(prefix.size()));
  }
  return result;
}

/// The names of the chunk-header struct, as the struct line of a dump lists them.
inline const std::string kHeaderFieldList =
    "systemtime,createdtimestamp,changedtimestamp,flags,moduleFlags,chunksizebytes,name,status,groupindex,color,"
    "activerow,triggernumber,gridrows,gridcols,gridmode,gridoperation,griddirection,gridrepetitions,gridcoldelta,"
    "gridcoloffset,gridrowdelta,gridrowoffset,bandwidth,center,nenbw";

}  // namespace mat_samples_file
}  // namespace test
}  // namespace quelmar
