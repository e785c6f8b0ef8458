#include "AsmCommands.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "AWGAssembler.h"
#include "AsmCommandsImpl.h"
#include "AsmCommandsImplDetail.h"
#include "CompileContext.h"
#include "CompilerExceptions.h"
#include "Constants.h"
#include "ErrorMessages.h"
#include "MessageIds.h"
#include "QMException.h"
#include "Value.h"

namespace quelmar {
namespace asm_commands_detail {

// The range of a constant that one immediate carries. It is not symmetric on purpose:
// 524287 and -524288 take the split form.
constexpr int32_t kSmallestImmediate = -524287;
constexpr int32_t kLargestImmediate = 524286;
// A split constant is carried as its low 12 bits plus the bits above them.
constexpr int32_t kLowBitsMask = 0xfff;
constexpr int kLowBits = 12;

// Addresses of the machine's load and store space.
constexpr int32_t kAddressDio = 32;
constexpr int32_t kAddressDioSample = 33;
constexpr int32_t kAddressTrigger = 34;
constexpr int32_t kAddressUserRegisterZero = 64;
constexpr int32_t kAddressHandshakeFirst = 68;
constexpr int32_t kAddressHandshakeSecond = 69;
constexpr int32_t kAddressMapValue = 98;
constexpr int32_t kAddressMapTarget = 99;
constexpr int32_t kAddressCounterZero = 100;

// The handshake bits a node write waits for.
constexpr double kHandshakeDone = 0x800000;
constexpr double kHandshakeAcknowledged = 0x400000;

// Returns the table's lowercase mnemonic, or an empty string for an opcode outside the table. It
// is used as the name handed to checkRegister.
std::string lowerMnemonic(uint32_t opcode) { return AWGAssembler::opcodeToMnemonic(static_cast<int>(opcode)); }

/// The register form that a split logic constant is combined with; 0 when there is none.
uint32_t registerForm(uint32_t opcode) {
  // Only the three logic immediates have a register form. addi is split without one.
  switch (opcode) {
    case kAndi:
      return kAndr;
    case kOri:
      return kOrr;
    case kXnori:
      return kXnorr;
    default:
      return 0;
  }
}

/// x truncated toward zero; -2^31 for NaN and values outside the signed 32-bit range.
int32_t truncateToInt32(double x) {
  // For example, 2.7 gives 2 and -2.7 gives -2. Both 3e9 and NaN give -2^31, which lies outside
  // the immediate range and so selects the split form.
  const double t = std::trunc(x);
  if (!(t >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        t <= static_cast<double>(std::numeric_limits<int32_t>::max())))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(t);
}

// a goes to reg3 and b to reg1, so the assembler lists the operands as [a, b].
AsmEntry registerPair(uint32_t opcode, int32_t a, int32_t b, EntryStamp line) {
  AsmEntry entry = makeEntry(opcode, line);
  entry.instruction.reg3 = a;
  entry.instruction.reg1 = b;
  return entry;
}

// d goes to reg2 and s to reg1, so the operands are [d, s, immediate].
AsmEntry immediateEntry(uint32_t opcode, int32_t d, int32_t s, int32_t immediate, EntryStamp line) {
  AsmEntry entry = makeEntry(opcode, line);
  entry.instruction.reg2 = d;
  entry.instruction.reg1 = s;
  entry.instruction.immediates = {immediate};
  return entry;
}

void append(std::vector<AsmEntry>& entries, std::vector<AsmEntry>&& more) {
  for (AsmEntry& entry : more) entries.push_back(std::move(entry));
}

}  // namespace asm_commands_detail

AsmCommands::AsmCommands(DeviceType deviceType, WarningCallback warningCallback,
                         std::shared_ptr<CompileContext> context)
    : m_impl(makeAsmCommandsImpl(deviceType)),
      m_warningCallback(std::move(warningCallback)),
      m_context(context ? std::move(context) : std::make_shared<CompileContext>()) {}

// Stamps with the line currently stored in the member line.
EntryStamp AsmCommands::stamp() const { return EntryStamp{line, *m_context}; }

EntryStamp AsmCommands::stamp(int32_t atLine) const { return EntryStamp{atLine, *m_context}; }

AsmCommands::~AsmCommands() = default;

AsmEntry AsmCommands::prf(int32_t a, int32_t b, int32_t v) {
  asm_commands_detail::checkRegister(a, "PRF");
  asm_commands_detail::checkRegister(b, "PRF");
  // The value follows the two registers, giving the operands [a, b, v].
  AsmEntry entry = asm_commands_detail::registerPair(asm_commands_detail::kPrf, a, b, stamp());
  entry.instruction.immediates = {v};
  return entry;
}

AsmEntry AsmCommands::wprf() { return asm_commands_detail::makeEntry(asm_commands_detail::kWprf, stamp()); }

AsmEntry AsmCommands::sync() { return asm_commands_detail::makeEntry(asm_commands_detail::kSync, stamp()); }

AsmEntry AsmCommands::wwvf() { return asm_commands_detail::makeEntry(asm_commands_detail::kWwvf, stamp()); }

AsmEntry AsmCommands::cwvf(int32_t v) {
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kCwvf, stamp());
  entry.instruction.immediates = {v};
  return entry;
}

AsmEntry AsmCommands::cwvfr(int32_t a) {
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kCwvfr, stamp());
  entry.instruction.reg1 = a;
  return entry;
}

AsmEntry AsmCommands::wvf(int32_t a, int32_t b, int32_t v) {
  asm_commands_detail::checkRegister(a, "WVF");
  // Only a is checked here; b and v go to the device's implementation unchanged.
  return m_impl->wvf(a, b, v, stamp());
}

AsmEntry AsmCommands::wvfi(int32_t a, int32_t b, int32_t v) {
  asm_commands_detail::checkRegister(a, "WVFI");
  return m_impl->wvfi(a, b, v, stamp());
}

AsmEntry AsmCommands::wvft() { return m_impl->wvft(stamp()); }

AsmEntry AsmCommands::brz(int32_t a, const std::string& label, bool keep) {
  asm_commands_detail::checkRegister(a, "BRZ");
  return m_impl->brz(a, label, keep, stamp());
}

// A brz on register 0, the constant zero, with no register check.
AsmEntry AsmCommands::branch(const std::string& label, bool keep) { return m_impl->brz(0, label, keep, stamp()); }

AsmEntry AsmCommands::brnz(int32_t a, const std::string& label, bool keep) {
  asm_commands_detail::checkRegister(a, "BRNZ");
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kBrnz, stamp());
  entry.instruction.reg1 = a;
  entry.instruction.label = label;
  entry.keep = keep;
  return entry;
}

AsmEntry AsmCommands::brgz(int32_t a, const std::string& label, bool keep) {
  asm_commands_detail::checkRegister(a, "BRGZ");
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kBrgz, stamp());
  entry.instruction.reg1 = a;
  entry.instruction.label = label;
  entry.keep = keep;
  return entry;
}

AsmEntry AsmCommands::addr(int32_t a, int32_t b) { return registerOp(asm_commands_detail::kAddr, a, b); }

AsmEntry AsmCommands::subr(int32_t a, int32_t b) { return registerOp(asm_commands_detail::kSubr, a, b); }

AsmEntry AsmCommands::andr(int32_t a, int32_t b) { return registerOp(asm_commands_detail::kAndr, a, b); }

AsmEntry AsmCommands::orr(int32_t a, int32_t b) { return registerOp(asm_commands_detail::kOrr, a, b); }

AsmEntry AsmCommands::registerOp(uint32_t opcode, int32_t a, int32_t b) {
  // The mnemonic is looked up from the opcode, so each register operation checks its registers
  // under its own name.
  const std::string name = asm_commands_detail::lowerMnemonic(opcode);
  asm_commands_detail::checkRegister(a, name);
  asm_commands_detail::checkRegister(b, name);
  return asm_commands_detail::registerPair(opcode, a, b, stamp());
}

AsmEntry AsmCommands::ssl(int32_t a) {
  asm_commands_detail::checkRegister(a, "SSL");
  return m_impl->ssl(a, stamp());
}

AsmEntry AsmCommands::ssr(int32_t a) {
  asm_commands_detail::checkRegister(a, "SSR");
  return m_impl->ssr(a, stamp());
}

AsmEntry AsmCommands::immediateOp(uint32_t opcode, int32_t d, int32_t s, double x) {
  const std::string name = asm_commands_detail::lowerMnemonic(opcode);
  asm_commands_detail::checkRegister(d, name);
  asm_commands_detail::checkRegister(s, name);
  // A single immediate with no range split. constantOp uses it for the addiu of a split constant's
  // high part.
  const int32_t immediate = toImmediate(x);
  return asm_commands_detail::immediateEntry(opcode, d, s, immediate, stamp());
}

AsmEntry AsmCommands::ld(int32_t a, int32_t address) {
  asm_commands_detail::checkRegister(a, "LD");
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kLd, stamp());
  entry.instruction.reg2 = a;
  entry.instruction.immediates = {address};
  return entry;
}

AsmEntry AsmCommands::st(int32_t a, int32_t address) {
  asm_commands_detail::checkRegister(a, "ST");
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kSt, stamp());
  entry.instruction.reg1 = a;
  entry.instruction.immediates = {address};
  return entry;
}

AsmEntry AsmCommands::ldio(int32_t a) {
  asm_commands_detail::checkRegister(a, "LDIO");
  // The register is checked under the alias name here and again as LD inside ld.
  return ld(a, asm_commands_detail::kAddressDio);
}

AsmEntry AsmCommands::sdio(int32_t a) {
  asm_commands_detail::checkRegister(a, "SDIO");
  return st(a, asm_commands_detail::kAddressDio);
}

AsmEntry AsmCommands::ltrig(int32_t a) {
  asm_commands_detail::checkRegister(a, "LTRIG");
  return ld(a, asm_commands_detail::kAddressTrigger);
}

AsmEntry AsmCommands::strig(int32_t a) {
  asm_commands_detail::checkRegister(a, "STRIG");
  return st(a, asm_commands_detail::kAddressTrigger);
}

AsmEntry AsmCommands::sdi(int32_t a) {
  asm_commands_detail::checkRegister(a, "SDI");
  return st(a, asm_commands_detail::kAddressDioSample);
}

AsmEntry AsmCommands::luser(int32_t a, int32_t address) {
  asm_commands_detail::checkRegister(a, "LUSER");
  return ld(a, address);
}

AsmEntry AsmCommands::suser(int32_t a, int32_t address) {
  asm_commands_detail::checkRegister(a, "SUSER");
  return st(a, address);
}

AsmEntry AsmCommands::lcnt(int32_t a, int32_t counter) {
  asm_commands_detail::checkRegister(a, "LCNT");
  // Counter n is loaded from address 100 + n; for example, counter 2 reads address 102.
  return ld(a, counter + asm_commands_detail::kAddressCounterZero);
}

AsmEntry AsmCommands::ldiotrig(int32_t a) {
  asm_commands_detail::checkRegister(a, "LDIOTRIG");
  return m_impl->ldiotrig(a, stamp());
}

AsmEntry AsmCommands::wtrig(int32_t a, int32_t b) {
  asm_commands_detail::checkRegister(a, "WTRIG");
  asm_commands_detail::checkRegister(b, "WTRIG");
  return asm_commands_detail::registerPair(asm_commands_detail::kWtrig, a, b, stamp());
}

AsmEntry AsmCommands::wtrigi(int32_t mask) {
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kWtrigi, stamp());
  entry.instruction.immediates = {mask};
  return entry;
}

AsmEntry AsmCommands::trap() { return asm_commands_detail::makeEntry(asm_commands_detail::kTrap, stamp()); }

AsmEntry AsmCommands::end() { return asm_commands_detail::makeEntry(asm_commands_detail::kEnd, stamp()); }

AsmEntry AsmCommands::nop() { return asm_commands_detail::makeEntry(asm_commands_detail::kNop, stamp()); }

AsmEntry AsmCommands::setZero(int32_t a) {
  // addi a, R0, 0. setOne below differs only in the value 1.
  return asm_commands_detail::immediateEntry(asm_commands_detail::kAddi, a, 0, 0, stamp());
}

AsmEntry AsmCommands::setOne(int32_t a) {
  return asm_commands_detail::immediateEntry(asm_commands_detail::kAddi, a, 0, 1, stamp());
}

AsmEntry AsmCommands::clearUserReg(int32_t index) {
  AsmEntry entry = asm_commands_detail::makeEntry(asm_commands_detail::kSt, stamp());
  entry.instruction.reg1 = 0;
  // User register n sits at store address 64 + n, and R0 is stored into it.
  entry.instruction.immediates = {asm_commands_detail::kAddressUserRegisterZero + index};
  return entry;
}

AsmEntry AsmCommands::label(const std::string& name) {
  AsmEntry entry = asm_commands_detail::makeEntry(kOpcodeLabel, stamp(0));
  entry.instruction.label = name;
  return entry;
}

AsmEntry AsmCommands::placeholder(const std::string& text, bool isError) {
  AsmEntry entry = asm_commands_detail::makeEntry(kOpcodePlaceholder, stamp(0));
  // The text is prefixed with "e" for an error placeholder and "i" otherwise.
  entry.instruction.label = (isError ? "e" : "i") + text;
  return entry;
}

std::vector<AsmEntry> AsmCommands::constantOp(uint32_t opcode, int32_t d, int32_t s, double x) {
  const std::string name = asm_commands_detail::lowerMnemonic(opcode);
  asm_commands_detail::checkRegister(d, name);
  asm_commands_detail::checkRegister(s, name);
  const int32_t word = toImmediate(x);
  // The range test uses the truncated value, while the encoded word comes from toImmediate's
  // floor. For example, -0.5 passes as truncated 0 but is encoded as -1.
  const int32_t truncated = asm_commands_detail::truncateToInt32(x);
  std::vector<AsmEntry> entries;
  // For example, x = 5 gives the single record addi d, s, 5.
  if (truncated >= asm_commands_detail::kSmallestImmediate && truncated <= asm_commands_detail::kLargestImmediate) {
    entries.push_back(asm_commands_detail::immediateEntry(opcode, d, s, word, stamp()));
    return entries;
  }
  // For example, x = 1000000 = 0xF4240 gives low = 0x240 = 576 and high = 0xF4 = 244, that is addi
  // d, s, 576 then addiu d, d, 244.
  const int32_t low = word & asm_commands_detail::kLowBitsMask;
  const uint32_t high = static_cast<uint32_t>(word) >> asm_commands_detail::kLowBits;
  if (opcode == asm_commands_detail::kAddi) {
    entries.push_back(asm_commands_detail::immediateEntry(asm_commands_detail::kAddi, d, s, low, stamp()));
    if (high != 0) entries.push_back(immediateOp(asm_commands_detail::kAddiu, d, d, high));
    return entries;
  }
  // A logic operation builds the constant in d and combines it with s: refuse what cannot
  // be built before any entry takes an id.
  const uint32_t form = asm_commands_detail::registerForm(opcode);
  // Only andi, ori and xnori have a register form to combine with; any other opcode is refused
  // here.
  if (form == 0) QM_THROW(ResourcesException(ErrorMessages::format(msg::kCallingUnknownFunction, name)));
  // The constant is built in d before being combined with s, so d == s would overwrite s first.
  if (d == s)
    QM_THROW(ResourcesException(ErrorMessages::format(msg::kUnexpectedError) + ": " + name + " R" + std::to_string(d) + ", R" +
                                std::to_string(s) + " needs the constant " + std::to_string(word) +
                                " in a register of its own"));
  // The constant is built from R0, not from s, so it holds only the split value before the
  // combine.
  entries.push_back(asm_commands_detail::immediateEntry(asm_commands_detail::kAddi, d, 0, low, stamp()));
  if (high != 0) entries.push_back(immediateOp(asm_commands_detail::kAddiu, d, d, high));
  // The register form takes [d, s] and combines the constant in d with s.
  entries.push_back(registerOp(form, d, s));
  return entries;
}

std::vector<AsmEntry> AsmCommands::addi(int32_t d, int32_t s, double x) {
  return constantOp(asm_commands_detail::kAddi, d, s, x);
}

std::vector<AsmEntry> AsmCommands::andi(int32_t d, int32_t s, double x) {
  return constantOp(asm_commands_detail::kAndi, d, s, x);
}

std::vector<AsmEntry> AsmCommands::ori(int32_t d, int32_t s, double x) {
  return constantOp(asm_commands_detail::kOri, d, s, x);
}

std::vector<AsmEntry> AsmCommands::xnori(int32_t d, int32_t s, double x) {
  return constantOp(asm_commands_detail::kXnori, d, s, x);
}

std::vector<AsmEntry> AsmCommands::addi(int32_t d, int32_t s, const Value& v) { return addi(d, s, v.toDouble()); }

std::vector<AsmEntry> AsmCommands::andi(int32_t d, int32_t s, const Value& v) { return andi(d, s, v.toDouble()); }

std::vector<AsmEntry> AsmCommands::ori(int32_t d, int32_t s, const Value& v) { return ori(d, s, v.toDouble()); }

std::vector<AsmEntry> AsmCommands::smap(int32_t a, int32_t b, int32_t c) {
  asm_commands_detail::checkRegister(a, "SMAP");
  asm_commands_detail::checkRegister(b, "SMAP");
  // c goes through constantOp, so a map value outside the immediate range is split into several
  // records. a then holds c and is stored to address 98, and b is stored to 99.
  std::vector<AsmEntry> entries = constantOp(asm_commands_detail::kAddi, a, 0, c);
  entries.push_back(st(a, asm_commands_detail::kAddressMapValue));
  entries.push_back(st(b, asm_commands_detail::kAddressMapTarget));
  return entries;
}

std::vector<AsmEntry> AsmCommands::resetHandshake() { return m_impl->resetHandshake(stamp()); }

std::vector<AsmEntry> AsmCommands::nodeWrite(int32_t b, int32_t c, bool first) {
  using asm_commands_detail::append;
  using asm_commands_detail::kAddi;
  // The first and second writes use handshake addresses 68 and 69.
  const int32_t address =
      first ? asm_commands_detail::kAddressHandshakeFirst : asm_commands_detail::kAddressHandshakeSecond;
  // 0x400000 = 4194304 is above the immediate range, so it is split: low = 0 and high = 0x400 =
  // 1024, giving addi c, R0, 0 then addiu c, c, 1024.
  std::vector<AsmEntry> entries = constantOp(kAddi, c, 0, asm_commands_detail::kHandshakeAcknowledged);
  // The first write stores 1 at its address before the wtrig on the done bits and then clears the
  // address. The second write does the wtrig first and stores 1 afterwards.
  if (first) {
    append(entries, constantOp(kAddi, b, 0, 1));
    entries.push_back(suser(b, address));
    append(entries, constantOp(kAddi, b, 0, asm_commands_detail::kHandshakeDone));
    entries.push_back(wtrig(b, b));
    entries.push_back(st(0, address));
  } else {
    append(entries, constantOp(kAddi, b, 0, asm_commands_detail::kHandshakeDone));
    entries.push_back(wtrig(b, b));
    append(entries, constantOp(kAddi, b, 0, 1));
    entries.push_back(suser(b, address));
  }
  // Both paths end the same way: a wtrig on the acknowledged bits held in c, then R0 stored to the
  // address.
  entries.push_back(wtrig(c, c));
  entries.push_back(st(0, address));
  return entries;
}

int32_t AsmCommands::toImmediate(double x) const {
  const double f = std::floor(x);
  if (f < 0) {
    // Negative values keep their floor, so -2.5 gives -3.
    if (f >= static_cast<double>(std::numeric_limits<int32_t>::min())) return static_cast<int32_t>(f);
  } else if (f <= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    // Non-negative values up to 2^32 - 1 are reinterpreted as unsigned. For example, 4294967295
    // gives -1 and 2147483648 gives -2^31.
    return static_cast<int32_t>(static_cast<uint32_t>(f));
  }
  // Out of both ranges, or NaN (which fails every comparison above).
  m_warningCallback(ErrorMessages::format(msg::kUndefinedValueOutRange));
  return std::numeric_limits<int32_t>::min();
}

}  // namespace quelmar
