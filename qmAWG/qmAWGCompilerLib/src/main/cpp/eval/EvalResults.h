#pragma once
// What evaluating one syntax-tree node yields: the values it stands for and the
// instruction entries that compute them.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Assembler.h"
#include "Expression.h"
#include "Value.h"
#include "VarType.h"

namespace quelmar {

class WaveformGenerator;

class Node;
class Resources;
class Waveform;

/// One value of an evaluated node. A plain value type.
struct EvalResultValue {
  EvalResultValue() = default;
  EvalResultValue(VarType type, ValueType kind, Value compileTimeValue, int32_t registerNumber)
      : varType(type), valueType(kind), value(std::move(compileTimeValue)), reg(registerNumber) {}

  VarType varType = VAR_TYPE_NONE;
  ValueType valueType = VALUE_TYPE_NONE;
  /// The value known at compile time; the default Value when there is none (a var).
  Value value;
  /// The register that holds the value at run time; -1 when none does.
  int32_t reg = -1;
};

/// The result of evaluating one node. Made shared and handed around by shared pointer;
/// its node, waveform and element are shared with whoever else holds them.
///
/// The single-entry setters make one entry the only entry of values and touch no other
/// field; the new list is complete before the old one goes, so a failed copy leaves
/// values as it was.
struct EvalResults {
  std::vector<EvalResultValue> values;
  /// The entries that compute the node, in the order they run.
  std::vector<AsmEntry> code;
  /// A return statement was evaluated within the node.
  bool returned = false;
  /// The first node of the play/load-tree chain built for the node.
  std::shared_ptr<Node> node;
  /// The waveform the node produced or addresses.
  std::shared_ptr<Waveform> waveform;
  /// The node's text for messages and the program report.
  std::string text;
  /// The program-report element registered for the node; -1 when none.
  int32_t reportId = -1;
  /// For an indexed access: the addressed element, the target when it is assigned to.
  std::shared_ptr<EvalResults> element;

  void setResult(const EvalResultValue& entry);
  /// {type, none, no value, register}
  void setRegisterResult(VarType type, int32_t reg);
  /// {type, none, no value, -1}
  void setTypeResult(VarType type);
  /// {type, none, value, -1}
  void setValueResult(VarType type, const Value& value);
  /// {type, kind, value, -1}
  void setValueResult(VarType type, ValueType kind, const Value& value);
  /// {type, none, value, register}
  void setValueRegisterResult(VarType type, const Value& value, int32_t reg);
  /// {type, kind, value, register}
  void setValueRegisterResult(VarType type, ValueType kind, const Value& value, int32_t reg);
  /// {const, none, value, -1}
  void setConstResult(const Value& value);
  /// {const, none, DOUBLE number, -1}
  void setConstResult(double number);
};

/// The names of the variables in a list node, position by position: the text of a
/// variable node, an empty text for any other element. Nested lists (argument,
/// declaration, parameter and statement lists) contribute their own elements in place;
/// a node that is no list gives one entry, and an empty pointer none. The scope is not
/// read.
std::vector<std::string> collectVariableNames(const Expression::Ptr_t& node, const std::shared_ptr<Resources>& scope);

/// A waveform function run through the generator (WaveformGenerator::call), wrapped for
/// the expression evaluator: one wave entry holding the waveform's name, the waveform
/// attached.
std::shared_ptr<EvalResults> waveformResults(WaveformGenerator& generator, const std::string& name,
                                             const std::vector<Value>& args);

}  // namespace quelmar
