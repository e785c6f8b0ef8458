/*
 * Compares annotations field by field, and builds a shared annotation from the factory's
 * arguments.
 */
#include "Annotation.h"

namespace quelmar {

// Equality covers all nine stored fields, spareText and spareWord included, so two annotations
// differ if any one of them does.
bool operator==(const Annotation& a, const Annotation& b) {
  return a.name == b.name && a.text1 == b.text1 && a.text2 == b.text2 && a.text3 == b.text3 &&
         a.spareText == b.spareText && a.number1 == b.number1 && a.number2 == b.number2 && a.text4 == b.text4 &&
         a.spareWord == b.spareWord;
}

// The tick and the three doubles are accepted but not stored. spareText and spareWord keep
// whatever a default-constructed Annotation holds.
Annotation::Ptr_t makeAnnotation(const std::string& name, tickType /*tick*/, double /*d1*/, double /*d2*/,
                                 double /*d3*/, const std::string& s1, const std::string& s2, const std::string& s3,
                                 int64_t i1, int64_t i2, const std::string& s4) {
  auto annotation = std::make_shared<Annotation>();
  annotation->name = name;
  annotation->text1 = s1;
  annotation->text2 = s2;
  annotation->text3 = s3;
  annotation->number1 = i1;
  annotation->number2 = i2;
  annotation->text4 = s4;
  return annotation;
}

}  // namespace quelmar
