#pragma once
// The only place where the compiler makes instructions: one builder per instruction of the
// sequencer machine, the fixed sequences, the splitting of constants too large for one
// immediate, and the pseudo-entries that carry the nodes of the play/load tree.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Assembler.h"

namespace quelmar {

class AsmCommandsImpl;
class CompileContext;
struct EntryStamp;
class Value;
class Waveform;
enum class DeviceType : int32_t;

/// The instruction builders of one compiler, shared (by std::shared_ptr) with its built-in
/// functions and its wave memory planner. Every builder returns its entries by value; each
/// entry takes the next record id of the compilation's context in the order the entries
/// are listed, and is stamped with `line`. Used by the compiling thread only.
///
/// A builder that finds a register missing (-1) throws ResourcesException "<NAME> command
/// without valid register" before it makes anything, so a refused call takes no id.
class AsmCommands {
 public:
  /// Receives the text of a warning (an immediate out of range).
  using WarningCallback = std::function<void(const std::string& text)>;

  /// Picks the instruction-set generation of deviceType; numbers with context (a fresh one
  /// when null). An empty warningCallback makes the first warning throw
  /// std::bad_function_call.
  AsmCommands(DeviceType deviceType, WarningCallback warningCallback,
              std::shared_ptr<CompileContext> context = nullptr);
  ~AsmCommands();
  AsmCommands(const AsmCommands&) = delete;
  AsmCommands& operator=(const AsmCommands&) = delete;

  /// The source line stamped on every entry built; the compiler sets it before it
  /// evaluates each syntax-tree node.
  int32_t line = 0;

  // Single instructions.
  AsmEntry prf(int32_t a, int32_t b, int32_t v);
  AsmEntry wprf();
  AsmEntry sync();
  AsmEntry wwvf();
  AsmEntry cwvf(int32_t v);
  AsmEntry cwvfr(int32_t a);
  /// Plays from register a; b carries a value too large for v (0 when there is none),
  /// which only the second generation accepts.
  AsmEntry wvf(int32_t a, int32_t b, int32_t v);
  AsmEntry wvfi(int32_t a, int32_t b, int32_t v);
  AsmEntry wvft();
  AsmEntry brz(int32_t a, const std::string& label, bool keep = false);
  /// The unconditional branch: brz on R0.
  AsmEntry branch(const std::string& label, bool keep = false);
  AsmEntry brnz(int32_t a, const std::string& label, bool keep = false);
  AsmEntry brgz(int32_t a, const std::string& label, bool keep = false);
  AsmEntry addr(int32_t a, int32_t b);
  AsmEntry subr(int32_t a, int32_t b);
  AsmEntry andr(int32_t a, int32_t b);
  AsmEntry orr(int32_t a, int32_t b);
  /// a := a op b; the check names the opcode's mnemonic.
  AsmEntry registerOp(uint32_t opcode, int32_t a, int32_t b);
  AsmEntry ssl(int32_t a);
  AsmEntry ssr(int32_t a);
  /// d := s op x in one instruction, whatever the size of x.
  AsmEntry immediateOp(uint32_t opcode, int32_t d, int32_t s, double x);
  AsmEntry ld(int32_t a, int32_t address);
  AsmEntry st(int32_t a, int32_t address);
  AsmEntry ldio(int32_t a);
  AsmEntry sdio(int32_t a);
  AsmEntry ltrig(int32_t a);
  AsmEntry strig(int32_t a);
  AsmEntry sdi(int32_t a);
  AsmEntry luser(int32_t a, int32_t address);
  AsmEntry suser(int32_t a, int32_t address);
  AsmEntry lcnt(int32_t a, int32_t counter);
  AsmEntry ldiotrig(int32_t a);
  AsmEntry wtrig(int32_t a, int32_t b);
  AsmEntry wtrigi(int32_t mask);
  AsmEntry trap();
  AsmEntry end();
  AsmEntry nop();
  AsmEntry setZero(int32_t a);
  AsmEntry setOne(int32_t a);
  AsmEntry clearUserReg(int32_t index);
  /// A label record; line 0.
  AsmEntry label(const std::string& name);
  /// A message of the program for the optimizer to report: "e" + text for an error, "i"
  /// + text for an information; line 0.
  AsmEntry placeholder(const std::string& text, bool isError);

  // Instruction sequences, in execution order.
  /// d := s op x for addi, andi, ori and xnori, split over several instructions when x
  /// does not fit one immediate. Throws ResourcesException when a logic operation needs
  /// the split form but d and s are the same register (the constant would be combined
  /// with itself), and for an opcode without a register form.
  std::vector<AsmEntry> constantOp(uint32_t opcode, int32_t d, int32_t s, double x);
  std::vector<AsmEntry> addi(int32_t d, int32_t s, double x);
  std::vector<AsmEntry> andi(int32_t d, int32_t s, double x);
  std::vector<AsmEntry> ori(int32_t d, int32_t s, double x);
  std::vector<AsmEntry> xnori(int32_t d, int32_t s, double x);
  /// As above with Value::toDouble(v), whose exceptions pass before anything is built.
  std::vector<AsmEntry> addi(int32_t d, int32_t s, const Value& v);
  std::vector<AsmEntry> andi(int32_t d, int32_t s, const Value& v);
  std::vector<AsmEntry> ori(int32_t d, int32_t s, const Value& v);
  /// a := c, then a and b to the addresses of the map.
  std::vector<AsmEntry> smap(int32_t a, int32_t b, int32_t c);
  std::vector<AsmEntry> resetHandshake();
  /// The handshake after a node write, with the scratch registers b and c; first selects
  /// the first handshake address.
  std::vector<AsmEntry> nodeWrite(int32_t b, int32_t c, bool first);

  /// floor(x) as a 32-bit immediate (the bit pattern for values up to 2^32 - 1); values
  /// outside both 32-bit ranges, and NaN, give 0x80000000 with the warning "undefined
  /// value, out of range".
  int32_t toImmediate(double x) const;

  // Pseudo-entries of the play/load tree: opcode none, and a new node whose id is the
  // entry's.
  AsmEntry loadNode();
  AsmEntry branchNode();
  AsmEntry loopNode();
  AsmEntry syncNode();
  AsmEntry dummyPlayNode();
  AsmEntry setVarNode(int32_t reg);
  AsmEntry rateNode(int32_t rate);
  AsmEntry setPrecompNode(int32_t value);
  AsmEntry wtrigNode(int32_t value);
  /// The waveform's flags stay as they are.
  AsmEntry lockNode(const std::shared_ptr<Waveform>& waveform);
  AsmEntry unlockNode(const std::shared_ptr<Waveform>& waveform);
  /// Marks a given waveform used.
  AsmEntry plainLoadNode(const std::shared_ptr<Waveform>& waveform, int32_t indexRegister, int32_t length);
  /// A play of waveform, or an empty play without one; a waveform is marked used.
  AsmEntry playNode(const std::shared_ptr<Waveform>& waveform, bool now, int32_t rate, int32_t playMask, bool aux,
                    int32_t indexRegister, int32_t length, int32_t digTrigger);
  /// waveform must not be empty (std::invalid_argument); it is marked used.
  AsmEntry tableNode(int32_t tableIndex, const std::shared_ptr<Waveform>& waveform, bool now, int32_t rate,
                     int32_t playMask, bool aux, int32_t indexRegister, int32_t length);

  /// The compilation's context the entries take their ids from; the planner and the
  /// built-ins take their registers and labels from it as well.
  CompileContext& context() const { return *m_context; }
  const std::shared_ptr<CompileContext>& sharedContext() const { return m_context; }

 private:
  EntryStamp stamp() const;
  EntryStamp stamp(int32_t atLine) const;

  std::unique_ptr<AsmCommandsImpl> m_impl;
  WarningCallback m_warningCallback;
  std::shared_ptr<CompileContext> m_context;
};

}  // namespace quelmar
