#include "MATFileHeader.h"

namespace quelmar {

const std::string matHeaderText = "MATLAB 5.0 MAT-file, Created by qmVOVE";

std::string matFileHeader() {
  // The text must stay inside its 116-byte field.
  static_assert(sizeof("MATLAB 5.0 MAT-file, Created by qmVOVE") - 1 <= 116, "header text too long");
  std::string header(128, ' ');
  header[124] = '\x00';
  header[125] = '\x01';
  header[126] = 'I';
  header[127] = 'M';
  header.replace(0, matHeaderText.size(), matHeaderText);
  return header;
}

}  // namespace quelmar
