#pragma once
// The texts of the calibration record's enumerations, written once for the document
// writer, the parser and the conversions of the public header.
#include "ImpedanceCalibration.h"

#include <cstddef>
#include <cstdint>

namespace quelmar {
namespace calib {

struct ModeText {
  ImpedanceCalibMode_enum mode;
  const char* text;
};
extern const ModeText kModeTexts[];
extern const std::size_t kModeTextCount;

/// Which input an input number names; the instrument's own input is spelled per signal.
struct InputText {
  int64_t number;
  const char* currentText;
  const char* voltageText;
};
extern const InputText kInputTexts[];
extern const std::size_t kInputTextCount;

/// Equal after ASCII upper-casing of both sides (the documents' keys and texts are
/// ASCII; a locale must not change what matches).
bool equalsNoCase(const std::string& a, const char* b);

}  // namespace calib
}  // namespace quelmar
