// A user's save template (the ZView writer's "savefile_template.txt"): any bytes. Its
// last line becomes the row, the lines before it the header, and the ZView writer fills
// placeholders into both; nothing of the user's text is ever taken as a pattern.
#include "FuzzSupport.h"
#include "SaveTemplate.h"
#include "TemplateFields.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const SaveTemplate parsed(text);
  for (std::string filled : {parsed.header, parsed.row}) {
    fillTemplateField(filled, "${freq}", "%0.12e", 1.5e3);
    fillTemplateField(filled, "${flags}", "%e", uint64_t{3});
    fillTemplateField(filled, "${counter}", "%d", 7);
    fillTemplateField(filled, "${filename}", "%s", std::string("${freq}%s%d"));
    fillTemplateField(filled, "${realz}", "%e", -1.0);
  }
  return 0;
}
