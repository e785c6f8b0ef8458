// The impedance module's entries in the module parameter document: the description,
// unit and options that help and listNodesJSON show for each parameter.
#include "ModuleNodeProps.h"
#include "NodeProps.h"
#include "NodePropsTestSupport.h"
#include "NodePropsItem.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quelmar {
namespace impl {
namespace {

// A null desc means the description is checked only for the shared load wording; the unit is
// always compared exactly, and an empty string means no unit.
struct DocCase {
  const char* path;
  const char* desc;
  const char* unit;
};

// The load leaves share one numbered branch, so only their units are compared here.
const DocCase kDocCases[] = {
    {"directory", "The directory where files are saved.", ""},
    {"calibrate", "If set to true will execute a compensation for the specified compensation condition.", ""},
    {"device", "Device string defining the device on which the compensation is performed.", ""},
    {"step", "Compensation step to be performed when calibrate indicator is set to true.", ""},
    {"mode", "Compensation mode to be used. Defines which load steps need to be compensated.", ""},
    {"status", "Bit coded field of the already compensated load conditions (bit 0 = first load).", ""},
    {"loads/0/r", nullptr, "Ohm"},
    {"loads/3/r", nullptr, "Ohm"},
    {"loads/1/c", nullptr, "F"},
    {"freq/start", "Start frequency of compensation traces.", "Hz"},
    {"freq/stop", "Stop frequency of compensation traces.", "Hz"},
    {"freq/samplecount", "Number of samples of a compensation trace.", ""},
    {"highimpedanceload", "Enable a second high impedance load compensation for the low current ranges.", ""},
    {"expectedstatus",
     "Bit field of the load condition that the corresponds a full compensation. If status is equal the expected "
     "status the compensation is complete.",
     ""},
    {"message", "Message string containing information, warnings or error messages during compensation.", ""},
    {"comment", "Comment string that will be saved together with the compensation data.", ""},
    {"validation",
     "Enable the validation of compensation data. If enabled the compensation is checked for too big deviation from "
     "specified load.",
     ""},
    {"precision",
     "Precision of the compensation. Will affect time of a compensation and reduces the noise on compensation "
     "traces.",
     ""},
    {"todevice",
     "If enabled will automatically transfer compensation data to the persistent flash memory in case of a valid "
     "compensation.",
     ""},
    {"progress", "Progress of a compensation condition.", ""},
    {"filename", "The name of the file to use for user compensation.", ""},
    {"path", "The path of the directory where the user compensation file is located.", ""},
    {"save", "Save the current impedance user compensation data to the file specified by filename.", ""},
    {"load", "Load the impedance user compensation data from the file specified by filename.", ""},
};

// Reads each parameter's "desc" and "unit" from the document under the impedanceModule prefix. The
// expected texts must match character for character, as help and listNodesJSON show them.
TEST(ImpedanceDocumentation, DescriptionsAndUnits) {
  auto props = makeModuleNodeProps();
  for (const auto& c : kDocCases) {
    const std::string path = std::string("impedanceModule/") + c.path;
    SCOPED_TRACE(path);
    const std::string desc = props->getProperty(path, "desc");
    // Load leaves come from one numbered branch, so their text need only contain "compensation
    // load"; every other entry must match exactly.
    if (c.desc != nullptr) {
      EXPECT_EQ(desc, c.desc);
    } else {
      EXPECT_NE(desc.find("compensation load"), std::string::npos) << desc;
    }
    EXPECT_EQ(props->getProperty(path, "unit"), c.unit);
  }
}

// documentedOptions maps each documented value to its label; map equality makes any extra or
// missing value fail.
TEST(ImpedanceDocumentation, Options) {
  auto props = makeModuleNodeProps();
  EXPECT_EQ(test::documentedOptions(*props, "impedanceModule/step"),
            (std::map<int32_t, std::string>{
                {0, "First load"}, {1, "Second load"}, {2, "Third load"}, {3, "Fourth load"}}));
  // Mode documents only the values 3 to 8, so no other mode value may carry a documented option.
  EXPECT_EQ(test::documentedOptions(*props, "impedanceModule/mode"),
            (std::map<int32_t, std::string>{{3, "SO (Short-Open)"},
                                            {4, "L (Load)"},
                                            {5, "SL (Short-Load)"},
                                            {6, "OL (Open-Load)"},
                                            {7, "SOL (Short-Open-Load)"},
                                            {8, "LLL (Load-Load-Load)"}}));
  // Precision has exactly two documented values, 0 and 1.
  EXPECT_EQ(test::documentedOptions(*props, "impedanceModule/precision"),
            (std::map<int32_t, std::string>{{0, "Standard speed"}, {1, "Low speed / high precision"}}));
}

}  // namespace
}  // namespace impl
}  // namespace quelmar
