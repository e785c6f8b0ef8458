#pragma once
// The ZView ("ZPLOT2 ASCII") template: the built-in text and where the user's copy lives.
#include <string>

namespace quelmar {

/// The built-in template: 24 header lines and one row line, each ending CR LF.
const std::string& zviewBuiltInTemplate();

/// "<per-user DedUzazaz folder>/savefile_template.txt"; throws QMException when no
/// home folder can be found.
std::string zviewUserTemplatePath();

}  // namespace quelmar
