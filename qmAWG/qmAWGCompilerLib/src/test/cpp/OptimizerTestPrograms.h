#pragma once
// Random instruction lists shaped like the compiler's output, for running before and
// after optimisation: every register is written on every path before it is read,
// loops are structured (counted loops with the label on top, while loops entered at
// their test), if/else uses forward branches, constants come as the splitter's pairs.
#include "Assembler.h"
#include "AWGCompilerConfig.h"
#include "OptimizerTestMachine.h"
#include "Resources.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quelmar {
namespace optimizer_test {

class ProgramGenerator {
 public:
  explicit ProgramGenerator(uint32_t seed) : m_rng(seed) {}

  /// A new program; register numbers restart at 1, as at the start of a compilation,
  /// so that registers the optimizer takes later never meet the program's.
  std::vector<AsmEntry> generate() {
    m_registers = 0;
    m_out.clear();
    m_labels = 0;
    m_line = 0;
    Scope scope;
    block(scope, 0, 4 + pick(6));
    // Every value still visible is stored, so the final values count too.
    for (std::size_t k = 0; k < scope.size(); ++k) emit("st R" + reg(scope[k].reg) + ", " + std::to_string(20 + k));
    emit("end");
    return m_out;
  }

  /// Values for the loads, addresses 0 to 15.
  std::map<int32_t, uint32_t> input() {
    std::map<int32_t, uint32_t> memory;
    for (int32_t a = 0; a < 16; ++a) memory[a] = pick(4) == 0 ? 0u : static_cast<uint32_t>(m_rng());
    return memory;
  }

 private:
  struct Var {
    int32_t reg;
    bool mutableVar;  ///< loop counters are read, never changed, inside their loop
  };
  using Scope = std::vector<Var>;

  static constexpr std::size_t kMaxVisible = 7;
  static constexpr int kMaxDepth = 3;

  int pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  static std::string reg(int32_t r) { return std::to_string(r); }
  int32_t newRegister() { return ++m_registers; }
  std::string newLabel(const char* prefix) { return std::string(prefix) + std::to_string(m_labels++); }
  int imm12() { return pick(4096) - 2048; }
  int address() { return pick(16); }

  void emit(const std::string& text) {
    AsmEntry entry = parseEntry(text);
    if (entry.instruction.opcode != kOpcodeLabel) entry.line = ++m_line;
    m_out.push_back(entry);
  }

  int32_t anyVar(const Scope& scope) { return scope[static_cast<std::size_t>(pick(static_cast<int>(scope.size())))].reg; }
  /// A changeable register, or 0 when there is none.
  int32_t mutableVar(const Scope& scope) {
    std::vector<int32_t> candidates;
    for (const Var& v : scope)
      if (v.mutableVar) candidates.push_back(v.reg);
    return candidates.empty() ? 0 : candidates[static_cast<std::size_t>(pick(static_cast<int>(candidates.size())))];
  }

  void block(Scope& scope, int depth, int statements) {
    for (int s = 0; s < statements; ++s) statement(scope, depth);
  }

  /// Writes a new register and returns it (not yet visible).
  int32_t define(const Scope& scope) {
    const int32_t r = newRegister();
    const std::string d = "R" + reg(r);
    switch (scope.empty() ? pick(3) : pick(8)) {
      case 0: emit("addi " + d + ", R0, " + std::to_string(chance(30) ? 0 : imm12())); break;
      case 1: {
        // The splitter's pair; a zero low half is what the zero-half fold looks for.
        const int low = chance(40) ? 0 : pick(4096);
        emit("addi " + d + ", R0, " + std::to_string(low));
        emit("addiu " + d + ", " + d + ", " + std::to_string(pick(1 << 20)));
        break;
      }
      case 2: emit("ld " + d + ", " + std::to_string(address())); break;
      case 3: {
        static const char* const kOps[] = {"addi", "andi", "ori", "xnori"};
        emit(std::string(kOps[pick(4)]) + " " + d + ", R" + reg(anyVar(scope)) + ", " + std::to_string(imm12()));
        break;
      }
      case 4: emit("addi " + d + ", R" + reg(anyVar(scope)) + ", 0"); break;
      case 5: {
        static const char* const kOps[] = {"addr", "subr", "andr", "orr", "xnorr"};
        emit("addi " + d + ", R" + reg(anyVar(scope)) + ", 0");
        emit(std::string(kOps[pick(5)]) + " " + d + ", R" + reg(anyVar(scope)));
        break;
      }
      case 6: {
        // Computed into a temporary and copied: the copy fold's pattern. The temporary
        // stays visible, so it may be read again later.
        const int32_t t = r;
        emit("addi R" + reg(t) + ", R" + reg(anyVar(scope)) + ", " + std::to_string(imm12()));
        const int32_t e = newRegister();
        emit("addi R" + reg(e) + ", R" + reg(t) + ", 0");
        if (chance(50)) return e;
        m_pendingExtra = e;
        break;
      }
      default: emit("ld " + d + ", " + std::to_string(address())); break;
    }
    return r;
  }

  void addVisible(Scope& scope, int32_t r) {
    if (scope.size() < kMaxVisible) scope.push_back({r, true});
  }

  void statement(Scope& scope, int depth) {
    const bool full = scope.size() >= kMaxVisible;
    const bool nest = depth < kMaxDepth && !scope.empty();
    const int kind = pick(100);
    if (kind < 25 || scope.empty()) {
      if (full && !scope.empty()) return update(scope);
      const int32_t r = define(scope);
      // A definition nobody reads now and then.
      if (!chance(10)) addVisible(scope, r);
      if (chance(30)) {
        // Read at once into another register, as an expression's next step would.
        const int32_t x = newRegister();
        emit(std::string(chance(50) ? "addi" : "addiu") + " R" + reg(x) + ", R" + reg(r) + ", " +
             std::to_string(pick(100)));
        addVisible(scope, x);
      }
      if (m_pendingExtra) addVisible(scope, m_pendingExtra);
      m_pendingExtra = 0;
    } else if (kind < 45) {
      update(scope);
    } else if (kind < 58) {
      emit("st R" + reg(anyVar(scope)) + ", " + std::to_string(address()));
    } else if (kind < 66 && nest) {
      ifElse(scope, depth);
    } else if (kind < 74 && nest) {
      countedLoop(scope, depth, false);
    } else if (kind < 80 && nest) {
      whileLoop(scope, depth);
    } else if (kind < 84 && nest) {
      countedLoop(scope, depth, true);
    } else if (kind < 88) {
      deadCode(scope, depth);
    } else if (kind < 92) {
      emit(std::string("placeholder ") + (chance(50) ? "i" : "e") + "message " + std::to_string(m_line));
    } else {
      emit("st R" + reg(anyVar(scope)) + ", " + std::to_string(address()));
    }
  }

  void update(Scope& scope) {
    const int32_t a = mutableVar(scope);
    if (!a) {
      emit("st R" + reg(anyVar(scope)) + ", " + std::to_string(address()));
      return;
    }
    const std::string d = "R" + reg(a);
    switch (pick(5)) {
      case 0: {
        static const char* const kOps[] = {"addr", "subr", "andr", "orr", "xnorr"};
        emit(std::string(kOps[pick(5)]) + " " + d + ", R" + reg(anyVar(scope)));
        break;
      }
      case 1: emit("addi " + d + ", " + d + ", " + std::to_string(imm12())); break;
      case 2: emit("ld " + d + ", " + std::to_string(address())); break;
      case 3: emit("addi " + d + ", R" + reg(anyVar(scope)) + ", " + std::to_string(imm12())); break;
      default: emit("xnori " + d + ", R" + reg(anyVar(scope)) + ", " + std::to_string(imm12())); break;
    }
  }

  /// brz c, ELSE; then; jmp END; ELSE: else; END: — sometimes without the else, and
  /// sometimes with a register written in both arms, which is then visible behind.
  void ifElse(Scope& scope, int depth) {
    const int32_t c = anyVar(scope);
    const std::string elseLabel = newLabel("else");
    const std::string endLabel = newLabel("end");
    const bool withElse = chance(60);
    const int32_t both = withElse && chance(50) ? newRegister() : 0;
    emit("brz R" + reg(c) + ", " + (withElse ? elseLabel : endLabel));
    {
      Scope inner = scope;
      block(inner, depth + 1, 1 + pick(3));
      if (both) emit("addi R" + reg(both) + ", R" + reg(anyVar(inner)) + ", " + std::to_string(imm12()));
    }
    if (withElse) {
      emit("jmp " + endLabel);
      emit(elseLabel + ":");
      Scope inner = scope;
      block(inner, depth + 1, 1 + pick(3));
      if (both) emit("ld R" + reg(both) + ", " + std::to_string(address()));
    }
    emit(endLabel + ":");
    if (both) addVisible(scope, both);
  }

  /// cnt = k; [if/else whose end label falls on the loop head]; LOOP: body; cnt -= 1;
  /// brnz/brgz cnt, LOOP.
  void countedLoop(Scope& scope, int depth, bool ifBefore) {
    const int32_t cnt = newRegister();
    const std::string loopLabel = newLabel("loop");
    emit("addi R" + reg(cnt) + ", R0, " + std::to_string(1 + pick(3)));
    if (ifBefore) ifElse(scope, depth);
    emit(loopLabel + ":");
    {
      Scope inner = scope;
      inner.push_back({cnt, false});
      block(inner, depth + 1, 1 + pick(4));
    }
    emit("addi R" + reg(cnt) + ", R" + reg(cnt) + ", -1");
    emit(std::string(chance(50) ? "brnz" : "brgz") + " R" + reg(cnt) + ", " + loopLabel);
  }

  /// cnt = k; jmp TEST; BODY: body; cnt -= 1; TEST: t = f(cnt); brnz cnt, BODY. The body
  /// is reached only from the backward branch behind it, and reads t, which is written
  /// behind it in list order.
  void whileLoop(Scope& scope, int depth) {
    const int32_t cnt = newRegister();
    const int32_t t = newRegister();
    const std::string bodyLabel = newLabel("body");
    const std::string testLabel = newLabel("test");
    emit("addi R" + reg(cnt) + ", R0, " + std::to_string(pick(3)));
    emit("jmp " + testLabel);
    emit(bodyLabel + ":");
    {
      Scope inner = scope;
      inner.push_back({cnt, false});
      inner.push_back({t, false});
      emit("st R" + reg(t) + ", " + std::to_string(address()));
      block(inner, depth + 1, 1 + pick(3));
    }
    emit("addi R" + reg(cnt) + ", R" + reg(cnt) + ", -1");
    emit(testLabel + ":");
    emit("addi R" + reg(t) + ", R" + reg(cnt) + ", " + std::to_string(imm12()));
    if (chance(50)) {
      // The test through a short-lived copy, which lives only behind t's last use in
      // list order while t is still needed by the body.
      const int32_t u = newRegister();
      emit("addi R" + reg(u) + ", R" + reg(cnt) + ", 0");
      emit("brnz R" + reg(u) + ", " + bodyLabel);
    } else {
      emit("brnz R" + reg(cnt) + ", " + bodyLabel);
    }
    addVisible(scope, t);
  }

  /// jmp SKIP; code no path reaches, with a label and a backward branch of its own; SKIP:
  void deadCode(Scope& scope, int depth) {
    const std::string skip = newLabel("skip");
    const std::string inside = newLabel("dead");
    emit("jmp " + skip);
    Scope inner = scope;
    if (inner.empty()) inner.push_back({newRegister(), true});
    emit("st R" + reg(anyVar(inner)) + ", " + std::to_string(address()));
    emit(inside + ":");
    block(inner, kMaxDepth, 1 + pick(2));
    if (chance(50)) emit("placeholder eunreachable");
    emit("brnz R" + reg(anyVar(inner)) + ", " + inside);
    emit(skip + ":");
    (void)depth;
  }

  std::mt19937 m_rng;
  std::vector<AsmEntry> m_out;
  int m_labels = 0;
  int32_t m_registers = 0;
  int m_line = 0;
  int32_t m_pendingExtra = 0;
};

}  // namespace optimizer_test
}  // namespace quelmar
