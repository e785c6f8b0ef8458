// Compiles a program file through the compiler facade and writes its image on request,
// one line each, so a Python test can hold the images against readelf, pyelftools, zlib
// and json.
// Request:
//   compile <VRZ|TORVA> <compress 0|1> <timing 0|1> <source file> <output file> <wave path>...
// Answers: "ok <hex of the message text>" or "error <hex of what()> <hex of the message
// text>". A request the probe cannot read is answered "error bad_request <reason>".
#include "ProbeText.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "AWGCompiler.h"
#include "AWGCompilerConfig.h"
#include "Constants.h"

namespace facadeProbe {

using namespace quelmar::probe_text;
using quelmar::AWGCompiler;
using quelmar::AWGCompilerConfig;
using quelmar::moduleCompilerConfig;
using quelmar::DeviceType;

bool flag(const std::string& text) {
  if (text != "0" && text != "1") throw BadRequest("not a flag: " + text);
  return text == "1";
}

std::string answer(const std::string& line) {
  std::istringstream tokens(line);
  std::string command, type, compress, timing, source, output;
  if (!(tokens >> command >> type >> compress >> timing >> source >> output) || command != "compile") {
    return "error bad_request expected: compile <type> <compress> <timing> <source> <output> <wave>...";
  }
  std::vector<std::string> waves;
  for (std::string wave; tokens >> wave;) waves.push_back(wave);
  try {
    if (type != "VRZ" && type != "TORVA") throw BadRequest("unknown device type: " + type);
    AWGCompilerConfig config = moduleCompilerConfig(type == "TORVA" ? DeviceType::TORVA : DeviceType::VRZ);
    config.compressSections = flag(compress);
    config.timingReport = flag(timing);
    AWGCompiler facade(config);
    try {
      facade.loadWaveforms(waves);
      facade.compileFile(source);
      facade.writeElf(output);
    } catch (const std::exception& e) {
      return "error " + toHex(e.what()) + " " + toHex(facade.getMessageText());
    }
    return "ok " + toHex(facade.getMessageText());
  } catch (const BadRequest& e) {
    return std::string("error bad_request ") + e.what();
  } catch (const std::exception& e) {
    return "error " + toHex(e.what()) + " -";
  }
}

}  // namespace facadeProbe

int main() {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << facadeProbe::answer(line) << std::endl;
  return 0;
}
