/*
 * Builds the entries whose encoding differs between the two sequencer generations, on top of
 * shared helpers that make an entry and fill the register and immediate fields of shifts,
 * branches, loads, stores and plays. makeAsmCommandsImpl picks one generation; both generation
 * classes are stateless and route through the helpers, so each entry draws its id from the stamp's
 * context only when makeEntry runs. Every check in the helpers comes before makeEntry, so a
 * refused call consumes no id. The handshake and triggered-input addresses are defined here for
 * both generations.
 */
#include "AsmCommandsImpl.h"

#include "AsmCommandsImplDetail.h"
#include "CompileContext.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"

namespace quelmar {
namespace asm_commands_detail {

// The id is drawn here, so the order of makeEntry calls is the order of ids; a builder that
// returns several entries must make them in the order it lists them.
AsmEntry makeEntry(uint32_t opcode, EntryStamp line) {
  AsmEntry entry(line.context.newEntryId());
  entry.instruction.opcode = opcode;
  entry.line = line.line;
  return entry;
}

void checkRegister(int32_t reg, const std::string& name) {
  // -1 is the compiler's "no register"; no other negative number names one either.
  if (reg < 0) QM_THROW(ResourcesException(ErrorMessages::format(msg::kCommandWithoutValidRegister, name)));
}

/// A shift of register a by the amount in register amount.
AsmEntry shiftEntry(uint32_t opcode, int32_t a, int32_t amount, EntryStamp line) {
  // reg3 is the register shifted and reg1 the register holding the amount; the first generation
  // passes a itself as the amount register, the second passes R0.
  AsmEntry entry = makeEntry(opcode, line);
  entry.instruction.reg3 = a;
  entry.instruction.reg1 = amount;
  return entry;
}

// The target stays symbolic as a label name; keep is copied onto the entry unchanged.
AsmEntry branchEntry(uint32_t opcode, int32_t a, const std::string& label, bool keep, EntryStamp line) {
  AsmEntry entry = makeEntry(opcode, line);
  entry.instruction.reg1 = a;
  entry.instruction.label = label;
  entry.keep = keep;
  return entry;
}

// A load writes its destination in reg2, while a store reads its source from reg1; in both the
// address is the only immediate.
AsmEntry loadEntry(int32_t a, int32_t address, EntryStamp line) {
  AsmEntry entry = makeEntry(kLd, line);
  entry.instruction.reg2 = a;
  entry.instruction.immediates = {address};
  return entry;
}

AsmEntry storeEntry(int32_t a, int32_t address, EntryStamp line) {
  AsmEntry entry = makeEntry(kSt, line);
  entry.instruction.reg1 = a;
  entry.instruction.immediates = {address};
  return entry;
}

/// The first generation's play: the second register must be R0.
AsmEntry vantrelPlay(uint32_t opcode, const char* name, int32_t a, int32_t b, int32_t v, EntryStamp line) {
  // Any b other than R0, -1 included, is refused with the register message, so this generation
  // cannot carry a value too large for v. Example: wvf(3, 0, 10) gives reg3 = 3, reg1 = 0 and
  // immediates {10}, while wvf(3, 5, 10) throws "WVF command without valid register".
  if (b != 0) QM_THROW(ResourcesException(ErrorMessages::format(msg::kCommandWithoutValidRegister, name)));
  AsmEntry entry = makeEntry(opcode, line);
  entry.instruction.reg3 = a;
  entry.instruction.reg1 = 0;
  entry.instruction.immediates = {v};
  return entry;
}

/// The second generation's play: the register form only when a second register is used.
AsmEntry dobrekPlay(uint32_t opcode, uint32_t shortOpcode, const char* name, int32_t a, int32_t b, int32_t v,
                    EntryStamp line) {
  // "No register" is not R0 here: it would make a register play without its register.
  checkRegister(b, name);
  // b picks the form. Example: wvf(3, 0, 10) gives kWvfe with reg1 = 3 and immediates {10}; wvf(3,
  // 4, 10) gives kWvf with reg3 = 3, reg1 = 4 and the same immediate.
  AsmEntry entry = makeEntry(b != 0 ? opcode : shortOpcode, line);
  if (b != 0) {
    entry.instruction.reg3 = a;
    entry.instruction.reg1 = b;
  } else {
    entry.instruction.reg1 = a;
  }
  entry.instruction.immediates = {v};
  return entry;
}

// Handshake addresses of the node writes, and where the triggered digital input is read.
constexpr int32_t kHandshakeFirst = 68;
constexpr int32_t kHandshakeSecond = 69;
// The triggered digital input sits at a different address in each generation, so ldiotrig is one
// of the forwarded builders.
constexpr int32_t kVantrelDioTriggered = 96;
constexpr int32_t kDobrekDioTriggered = 104;

}  // namespace asm_commands_detail

AsmCommandsImpl::~AsmCommandsImpl() = default;

// Every device type except TORVA, including any value not named in the enum, gets the first
// generation.
std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(DeviceType deviceType) {
  if (deviceType == DeviceType::TORVA) return std::make_unique<AsmCommandsImplDobrek>();
  return std::make_unique<AsmCommandsImplVantrel>();
}

// Without markers, play and table nodes built for this generation get markerBits 0.
bool AsmCommandsImplVantrel::supportsMarkers() const { return false; }

// This generation has no such instruction: the call throws before makeEntry, so no id is taken.
AsmEntry AsmCommandsImplVantrel::wwvfq(EntryStamp) const {
  QM_THROW(ResourcesException(ErrorMessages::format(msg::kNotValidOpcode, "WWVFQ")));
}

AsmEntry AsmCommandsImplVantrel::wprf(EntryStamp line) const {
  return asm_commands_detail::makeEntry(asm_commands_detail::kWprf, line);
}

AsmEntry AsmCommandsImplVantrel::wvf(int32_t a, int32_t b, int32_t v, EntryStamp line) const {
  return asm_commands_detail::vantrelPlay(asm_commands_detail::kWvf, "WVF", a, b, v, line);
}

AsmEntry AsmCommandsImplVantrel::wvfi(int32_t a, int32_t b, int32_t v, EntryStamp line) const {
  return asm_commands_detail::vantrelPlay(asm_commands_detail::kWvfi, "WVFI", a, b, v, line);
}

// Like WWVFQ, refused before any id is drawn.
AsmEntry AsmCommandsImplVantrel::wvft(EntryStamp) const {
  QM_THROW(ResourcesException(ErrorMessages::format(msg::kNotValidOpcode, "WVFT")));
}

AsmEntry AsmCommandsImplVantrel::brz(int32_t a, const std::string& label, bool keep, EntryStamp line) const {
  return asm_commands_detail::branchEntry(asm_commands_detail::kBrz, a, label, keep, line);
}

AsmEntry AsmCommandsImplVantrel::ssl(int32_t a, EntryStamp line) const {
  return asm_commands_detail::shiftEntry(asm_commands_detail::kSsl, a, a, line);
}

AsmEntry AsmCommandsImplVantrel::ssr(int32_t a, EntryStamp line) const {
  return asm_commands_detail::shiftEntry(asm_commands_detail::kSsr, a, a, line);
}

std::vector<AsmEntry> AsmCommandsImplVantrel::resetHandshake(EntryStamp line) const {
  std::vector<AsmEntry> entries;
  // Writes R0 to both handshake addresses, first then second; the second generation returns no
  // entries for this step.
  entries.push_back(asm_commands_detail::storeEntry(0, asm_commands_detail::kHandshakeFirst, line));
  entries.push_back(asm_commands_detail::storeEntry(0, asm_commands_detail::kHandshakeSecond, line));
  return entries;
}

AsmEntry AsmCommandsImplVantrel::ldiotrig(int32_t a, EntryStamp line) const {
  return asm_commands_detail::loadEntry(a, asm_commands_detail::kVantrelDioTriggered, line);
}

bool AsmCommandsImplDobrek::supportsMarkers() const { return true; }

// Here WWVFQ is encoded with the kWprf opcode, while wprf below yields an entry with no opcode
// that still takes an id and the line.
AsmEntry AsmCommandsImplDobrek::wwvfq(EntryStamp line) const {
  return asm_commands_detail::makeEntry(asm_commands_detail::kWprf, line);
}

AsmEntry AsmCommandsImplDobrek::wprf(EntryStamp line) const { return asm_commands_detail::makeEntry(kOpcodeNone, line); }

AsmEntry AsmCommandsImplDobrek::wvf(int32_t a, int32_t b, int32_t v, EntryStamp line) const {
  return asm_commands_detail::dobrekPlay(asm_commands_detail::kWvf, asm_commands_detail::kWvfe, "WVF", a, b, v, line);
}

AsmEntry AsmCommandsImplDobrek::wvfi(int32_t a, int32_t b, int32_t v, EntryStamp line) const {
  return asm_commands_detail::dobrekPlay(asm_commands_detail::kWvfi, asm_commands_detail::kWvfei, "WVFI", a, b, v,
                                         line);
}

// The register and the immediate are both fixed at zero; nothing comes from the caller.
AsmEntry AsmCommandsImplDobrek::wvft(EntryStamp line) const {
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kWvfet, line);
  entry.instruction.reg1 = 0;
  entry.instruction.immediates = {0};
  return entry;
}

AsmEntry AsmCommandsImplDobrek::brz(int32_t a, const std::string& label, bool keep, EntryStamp line) const {
  // R0 is always zero: the branch is taken every time, which the jump says directly.
  if (a == 0) return asm_commands_detail::branchEntry(asm_commands_detail::kJmp, -1, label, keep, line);
  return asm_commands_detail::branchEntry(asm_commands_detail::kBrz, a, label, keep, line);
}

// The amount register is R0 in this generation, unlike the first, which reuses a.
AsmEntry AsmCommandsImplDobrek::ssl(int32_t a, EntryStamp line) const {
  return asm_commands_detail::shiftEntry(asm_commands_detail::kSsl, a, 0, line);
}

AsmEntry AsmCommandsImplDobrek::ssr(int32_t a, EntryStamp line) const {
  return asm_commands_detail::shiftEntry(asm_commands_detail::kSsr, a, 0, line);
}

// Returns an empty list, so no id is taken for this step.
std::vector<AsmEntry> AsmCommandsImplDobrek::resetHandshake(EntryStamp) const { return {}; }

AsmEntry AsmCommandsImplDobrek::ldiotrig(int32_t a, EntryStamp line) const {
  return asm_commands_detail::loadEntry(a, asm_commands_detail::kDobrekDioTriggered, line);
}

}  // namespace quelmar
