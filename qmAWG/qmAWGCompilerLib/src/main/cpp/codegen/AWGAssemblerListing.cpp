/*
 * Renders an assembly for people. errorReport joins the stored errors into one text. The listing
 * walks the machine words, printing the first label at each address on its own line above that
 * word. Each word is shown with its address and the instruction text of the same index.
 */
#include "AWGAssemblerListing.h"

#include <cstdio>
#include <ostream>

namespace quelmar {
namespace impl {
namespace assemblerListingDetail {

void writeWordPrefix(std::ostream& out, uint32_t address, uint32_t word) {
  char text[24];
  // Each field is eight hex digits. For example, address 16 and word 0x43000005 print "00000010:
  // 43000005 ".
  std::snprintf(text, sizeof text, "%08x: %08x ", address, word);
  out << text;
}

/// Per word index, the first label defined at it; null where there is none.
std::vector<const AsmLabel*> firstLabels(const std::vector<AsmLabel>& labels, std::size_t words) {
  std::vector<const AsmLabel*> first(words, nullptr);
  for (const AsmLabel& label : labels) {
    // A label past the last word has no word to stand above; for example, one defined after the
    // final instruction of a program that got no end word.
    if (label.address < 0 || static_cast<std::size_t>(label.address) >= words) continue;
    const AsmLabel*& slot = first[static_cast<std::size_t>(label.address)];
    // Only the first label at an address is kept, matching the assembler, whose lookups take the
    // first definition of a name.
    if (slot == nullptr) slot = &label;
  }
  return first;
}

}  // namespace assemblerListingDetail

std::string errorReport(const std::vector<AsmError>& errors) {
  std::string report;
  for (const AsmError& error : errors)
    report += "Assembler Error (line: " + std::to_string(error.line) + "): " + error.message + "\n";
  return report;
}

void writeMachineCodeListing(std::ostream& out, uint32_t firstAddress, const AWGAssemblerImpl& assembly) {
  using namespace assemblerListingDetail;
  const std::vector<uint32_t>& words = assembly.machineCode();
  const std::vector<std::string>& texts = assembly.instructionTexts();
  // The label table is sized to the words, so labels[i] is valid for every i in the loop.
  const std::vector<const AsmLabel*> labels = firstLabels(assembly.labels(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (labels[i] != nullptr) out << labels[i]->name << '\n';
    // 32 bits like the first address: a listing that runs past the top wraps to 0.
    const uint32_t address = firstAddress + static_cast<uint32_t>(i);
    if (i < texts.size()) {
      writeWordPrefix(out, address, words[i]);
      out << texts[i] << '\n';
    } else if (words[i] == 0) {
      writeWordPrefix(out, address, words[i]);
      out << "\tend\n";
    }
  }
}

}  // namespace impl
}  // namespace quelmar
