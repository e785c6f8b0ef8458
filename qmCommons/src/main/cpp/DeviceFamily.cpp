/*
 * Translates between device type text and DeviceFamily_enum. Parsing matches the text's prefix in
 * a fixed order. Formatting looks the family up in kFamilyNames and gives an empty string for a
 * family not listed.
 */
#include "DeviceFamily.h"

#include "QMLog.h"


namespace quelmar {

namespace {

struct FamilyName {
  DeviceFamily_enum family;
  const char* text;
};

const FamilyName kFamilyNames[] = {{PX2, "PX2"}, {VRZ, "VRZ"}, {LQ, "LQ"},
                                   {TORVA, "TORVA"}, {BRM, "BRM"}, {OXLT, "OXLT"}};

// A text shorter than the prefix compares unequal, so it never matches.
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

DeviceFamily_enum deviceFamilyFromString(const std::string& text) {
  // The order matters to no current type text, but it is the order the system tests in.
  if (startsWith(text, "VRZ")) return VRZ;
  if (startsWith(text, "LQ")) return LQ;
  if (startsWith(text, "PX2")) return PX2;
  // Only the whole text DEFAULT maps to PX2; a longer text starting with it falls through to the
  // error.
  if (text == "DEFAULT") return PX2;
  if (startsWith(text, "TORVA")) return TORVA;
  if (startsWith(text, "BRM")) return BRM;
  if (startsWith(text, "OXLT")) return OXLT;
  QM_LOG(logging::error) << "Unknown device type '" << text << "'.";
  return static_cast<DeviceFamily_enum>(0);
}

std::string deviceFamilyToString(DeviceFamily_enum family) {
  for (const auto& entry : kFamilyNames) {
    if (entry.family == family) return entry.text;
  }
  return "";
}

}  // namespace quelmar
