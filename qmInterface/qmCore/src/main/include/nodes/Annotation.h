#pragma once
// Annotations attached to a chunk by modules; found by their name.
#include "NodeTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

struct Annotation {
  using Ptr_t = std::shared_ptr<Annotation>;

  std::string name;  // the annotation's id
  std::string text1;
  std::string text2;
  std::string text3;
  std::string spareText;  // always empty
  int64_t number1 = 0;
  int64_t number2 = 0;
  std::string text4;
  uint32_t spareWord = 0;  // always 0
};

bool operator==(const Annotation& a, const Annotation& b);

/// The annotation for the arguments of addAnnotation after the chunk's created
/// timestamp. The tick and the three numbers are accepted for the callers' sake
/// and not kept: the record has no place for them.
Annotation::Ptr_t makeAnnotation(const std::string& name, tickType tick, double d1, double d2, double d3,
                                 const std::string& s1, const std::string& s2, const std::string& s3, int64_t i1,
                                 int64_t i2, const std::string& s4);

}  // namespace quelmar
