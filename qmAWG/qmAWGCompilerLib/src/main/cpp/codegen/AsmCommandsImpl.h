#pragma once
// The instructions whose encoding differs between the two generations of the sequencer
// machine. AsmCommands holds one generation object and forwards these builders to it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Assembler.h"

namespace quelmar {

enum class DeviceType : int32_t;
class CompileContext;

/// What every built entry is stamped with: the source line, and the compilation context
/// whose next record id it takes.
struct EntryStamp {
  int32_t line;
  CompileContext& context;
};

/// One instruction-set generation. Stateless: every entry is stamped with the line the
/// caller passes and takes the next id of the caller's context. Refusals throw ResourcesException before any entry is made.
class AsmCommandsImpl {
 public:
  virtual ~AsmCommandsImpl();
  /// Whether play and table nodes record the marker bits of their waveform.
  virtual bool supportsMarkers() const = 0;
  virtual AsmEntry wwvfq(EntryStamp line) const = 0;
  virtual AsmEntry wprf(EntryStamp line) const = 0;
  /// Plays from register a; b is a second register that carries a value too large for
  /// the immediate v (0 when there is none).
  virtual AsmEntry wvf(int32_t a, int32_t b, int32_t v, EntryStamp line) const = 0;
  virtual AsmEntry wvfi(int32_t a, int32_t b, int32_t v, EntryStamp line) const = 0;
  virtual AsmEntry wvft(EntryStamp line) const = 0;
  virtual AsmEntry brz(int32_t a, const std::string& label, bool keep, EntryStamp line) const = 0;
  virtual AsmEntry ssl(int32_t a, EntryStamp line) const = 0;
  virtual AsmEntry ssr(int32_t a, EntryStamp line) const = 0;
  /// The entries that clear the node-write handshake at the start of a program.
  virtual std::vector<AsmEntry> resetHandshake(EntryStamp line) const = 0;
  /// Loads the triggered digital input into register a.
  virtual AsmEntry ldiotrig(int32_t a, EntryStamp line) const = 0;
};

/// The first generation (VRZ): no markers, no register form of the plays.
class AsmCommandsImplVantrel final : public AsmCommandsImpl {
 public:
  bool supportsMarkers() const override;
  AsmEntry wwvfq(EntryStamp line) const override;
  AsmEntry wprf(EntryStamp line) const override;
  AsmEntry wvf(int32_t a, int32_t b, int32_t v, EntryStamp line) const override;
  AsmEntry wvfi(int32_t a, int32_t b, int32_t v, EntryStamp line) const override;
  AsmEntry wvft(EntryStamp line) const override;
  AsmEntry brz(int32_t a, const std::string& label, bool keep, EntryStamp line) const override;
  AsmEntry ssl(int32_t a, EntryStamp line) const override;
  AsmEntry ssr(int32_t a, EntryStamp line) const override;
  std::vector<AsmEntry> resetHandshake(EntryStamp line) const override;
  AsmEntry ldiotrig(int32_t a, EntryStamp line) const override;
};

/// The second generation (TORVA): markers, register plays and an unconditional jump.
class AsmCommandsImplDobrek final : public AsmCommandsImpl {
 public:
  bool supportsMarkers() const override;
  AsmEntry wwvfq(EntryStamp line) const override;
  AsmEntry wprf(EntryStamp line) const override;
  AsmEntry wvf(int32_t a, int32_t b, int32_t v, EntryStamp line) const override;
  AsmEntry wvfi(int32_t a, int32_t b, int32_t v, EntryStamp line) const override;
  AsmEntry wvft(EntryStamp line) const override;
  AsmEntry brz(int32_t a, const std::string& label, bool keep, EntryStamp line) const override;
  AsmEntry ssl(int32_t a, EntryStamp line) const override;
  AsmEntry ssr(int32_t a, EntryStamp line) const override;
  std::vector<AsmEntry> resetHandshake(EntryStamp line) const override;
  AsmEntry ldiotrig(int32_t a, EntryStamp line) const override;
};

/// The second generation for DeviceType::TORVA, the first for every other value.
std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(DeviceType deviceType);

}  // namespace quelmar
