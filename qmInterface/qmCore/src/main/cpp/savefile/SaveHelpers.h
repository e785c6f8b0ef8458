#pragma once
// Helpers shared by the save dispatcher and the format writers.
#include <cstdint>
#include <string>

namespace quelmar {

/// Error code of the two folder errors below.
constexpr int32_t kSaveDirectoryErrorCode = 0x8011;

/// Makes sure that folder exists (parents included) and that one permission class
/// grants read, write and execute. Throws QMException (code 0x8011) "Could not create
/// directory '<quoted path>'. <reason>" or "Could not access directory '<quoted path>'.".
void createDirectories(const std::string& folder);

/// Texts of the grid fields of chunk headers.
std::string gridModeToString(int32_t mode);
std::string gridOperationToString(int32_t operation);
std::string gridDirectionToString(int32_t direction);

/// base / "Quelmar" / "Solvane" / application [/ subFolder], without "Quelmar" when
/// the base is exactly "/data" or "/settings". Checks nothing.
std::string makeUserDataPath(const std::string& application, const std::string& base, const std::string& subFolder);

/// "$HOME/Quelmar/Solvane/DedUzazaz": where the ZView writer keeps its row template.
std::string defaultSaveTemplateFolder();

}  // namespace quelmar
