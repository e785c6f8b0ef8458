#pragma once
// The module node-property document: descriptions, units and enumerated options of
// every module parameter. Its text is qmCore's src/main/resources/ModuleNodeProps.xml,
// compiled into the library at build time (qm_embed_file) so that no file has to be
// found at run time; the tests check its element counts. The definition is generated.
#include <string_view>

namespace quelmar {

/// The UTF-8 XML text of "ModuleNodeProps.xml" (static storage; any thread).
std::string_view moduleNodePropsDocument();

}  // namespace quelmar
