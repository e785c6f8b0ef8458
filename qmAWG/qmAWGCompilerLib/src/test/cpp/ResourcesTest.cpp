// Scopes, declarations, lookups, checked reads and writes, and the predefined constants.
#include "Resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "AWGCompilerConfig.h"
#include "CompilerExceptions.h"
#include "TestSupport.h"

namespace quelmar {
namespace resourcesTest {

using test::expectThrowWith;
using ScopePtr = std::shared_ptr<Resources>;

// Builds a global root for the given device type, VRZ by default; the device type decides which
// predefined constants the root declares.
ScopePtr makeRoot(DeviceType deviceType = DeviceType::VRZ) {
  AWGCompilerConfig config;
  config.deviceType = deviceType;
  return std::make_shared<Resources>("global", config);
}

// Reads name as a const with the definition check on and returns its number; it throws if name is
// not a defined const.
double constNumber(const ScopePtr& scope, const std::string& name) {
  return scope->getConstValue(name, true).value.toDouble();
}

// Lookup starts in the asking scope and goes outward through the parents; an inner declaration of
// the same name hides the outer one for that scope and those below it.
TEST(Resources, LookupSearchesOutwardAndInnerDeclarationsHide) {
  auto root = makeRoot();
  root->declareCvar("a", VALUE_TYPE_NONE);
  root->setCvarValue("a", VALUE_TYPE_NONE, 1);
  root->declareString("onlyRoot", VALUE_TYPE_NONE);
  auto child = root->addChildScope("loop");
  auto grandchild = child->addChildScope("if");
  // A child's name is its parent's name, a colon and its own name, so names nest down the chain.
  EXPECT_EQ(child->getName(), "global:loop");
  EXPECT_EQ(grandchild->getName(), "global:loop:if");
  EXPECT_EQ(grandchild->getParent(), child);
  // Only direct children are listed: the grandchild belongs to child, not to root.
  ASSERT_EQ(root->getChildren().size(), 1u);
  EXPECT_EQ(root->getChildren()[0], child);

  child->declareCvar("a", VALUE_TYPE_NONE);  // hides the root's a
  child->setCvarValue("a", VALUE_TYPE_NONE, 2);
  // The grandchild reaches child's a before the root's, so it reads 2, while the root still reads
  // its own 1.
  EXPECT_EQ(grandchild->getCvarValue("a", true).value.toDouble(), 2);
  EXPECT_EQ(root->getCvarValue("a", true).value.toDouble(), 1);
  // Both lookups return a pointer to the one stored entry, not a copy.
  EXPECT_EQ(grandchild->findVariable("onlyRoot"), root->findVariable("onlyRoot"));
  EXPECT_EQ(grandchild->getVariableType("onlyRoot"), VAR_TYPE_STRING);

  EXPECT_TRUE(grandchild->isDeclared("onlyRoot"));
  EXPECT_FALSE(grandchild->isDeclaredLocally("onlyRoot"));
  EXPECT_TRUE(grandchild->isDeclared("M_PI"));
  EXPECT_TRUE(grandchild->isDeclaredLocally("M_PI"));  // predefined names count everywhere
  EXPECT_FALSE(root->isDeclared("nowhere"));
  EXPECT_EQ(root->findVariable("nowhere"), nullptr);
  EXPECT_FALSE(root->isDeclared("A"));  // names are case-sensitive
}

// A scope with many names finds them by an index it makes at the first lookup that needs
// it: names declared before and after that lookup, from the scope and from inner ones.
TEST(Resources, ManyNamesAreFoundBeforeAndAfterTheScopeIndexesThem) {
  // The same root gains names over three rounds, 3, then up to 9, then up to 40, and after each
  // round every name so far is looked up from child and root, so lookups run both before and after
  // later declarations.
  auto root = makeRoot();
  auto child = root->addChildScope("loop");
  const auto name = [](int i) { return "c" + std::to_string(i); };
  int declared = 0;
  for (int count : {3, 9, 40}) {
    SCOPED_TRACE(count);
    for (; declared < count; ++declared) {
      root->declareCvar(name(declared), VALUE_TYPE_NONE);
      // Each cN holds N, so a lookup that lands on the wrong entry shows up as a wrong number.
      root->setCvarValue(name(declared), VALUE_TYPE_NONE, declared);
    }
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(child->getCvarValue(name(i), true).value.toDouble(), i) << name(i);
      EXPECT_EQ(child->findVariable(name(i)), root->findVariable(name(i)));
      EXPECT_TRUE(root->isDeclaredLocally(name(i)));
      EXPECT_FALSE(child->isDeclaredLocally(name(i)));
    }
    // name(count) is the first name not yet declared, c3 in the first round, and must stay
    // unknown.
    EXPECT_EQ(root->findVariable(name(count)), nullptr);
    EXPECT_FALSE(child->isDeclared(name(count)));
    // The last name of the round, c2, c8 or c39, must still be caught as a duplicate.
    expectThrowWith<ResourcesException>([&] { root->declareConst(name(count - 1), VALUE_TYPE_NONE); },
                                        "tried to define '" + name(count - 1) + "' but it is already defined");
  }
  // An inner declaration still hides an indexed outer one.
  child->declareConst(name(5), VALUE_TYPE_NONE);
  // The child's const hides the root's cvar for the child, while the root keeps its cvar.
  EXPECT_EQ(child->getVariableType(name(5)), VAR_TYPE_CONST);
  EXPECT_EQ(root->getVariableType(name(5)), VAR_TYPE_CVAR);
}

// A scope holds its parent weakly, so once the parent is gone it searches only itself and the
// predefined constants it shared from its chain when built; a scope made with an already expired
// parent has none.
TEST(Resources, ScopeWhoseParentIsGoneSearchesItselfAndThePredefinedConstants) {
  auto root = makeRoot();
  root->declareConst("outer", VALUE_TYPE_NONE);
  std::weak_ptr<Resources> parent;
  ScopePtr orphan;
  {
    // This constructor takes a parent scope instead of a config.
    auto middle = std::make_shared<Resources>("middle", root);
    middle->declareConst("inMiddle", VALUE_TYPE_NONE);
    orphan = std::make_shared<Resources>("orphan", middle);
    // parent keeps only a weak reference, so leaving the block destroys middle while orphan lives
    // on.
    parent = middle;
  }
  ASSERT_TRUE(parent.expired());
  EXPECT_FALSE(orphan->isDeclared("inMiddle"));
  // Even the root, still alive, is out of reach once the link through middle is broken.
  EXPECT_FALSE(orphan->isDeclared("outer"));
  EXPECT_EQ(constNumber(orphan, "M_PI"), constNumber(root, "M_PI"));

  auto bornOrphan = std::make_shared<Resources>("late", parent);
  EXPECT_FALSE(bornOrphan->isDeclared("M_PI"));  // no predefined scope to share
}

// Each declare form sets var type, value type, initial value, register and defined flag its own
// way; each is tried with three value types to see which it keeps and which makes the entry
// defined.
TEST(Resources, DeclarationsMakeTheirInitialEntries) {
  struct Case {
    const char* name;
    std::function<void(Resources&, ValueType)> declare;
    VarType varType;
    bool keepsValueType;
    Value value;
    bool definedWithoutArg;
  };
  const Case cases[] = {
      {"var", [](Resources& s, ValueType k) { s.declareVar("x", k); }, VAR_TYPE_VAR, false, Value(0), false},
      {"string", [](Resources& s, ValueType k) { s.declareString("x", k); }, VAR_TYPE_STRING, true,
       Value(std::string()), false},
      {"const", [](Resources& s, ValueType k) { s.declareConst("x", k); }, VAR_TYPE_CONST, true, Value(0), false},
      {"cvar", [](Resources& s, ValueType k) { s.declareCvar("x", k); }, VAR_TYPE_CVAR, true, Value(0), false},
      {"wave", [](Resources& s, ValueType) { s.declareWave("x", "w_0"); }, VAR_TYPE_WAVE, false, Value("w_0"),
       true},
      {"wave parameter", [](Resources& s, ValueType k) { s.declareWaveParameter("x", k); }, VAR_TYPE_WAVE, true,
       Value(std::string()), true},
      {"predefined const", [](Resources& s, ValueType k) { s.declarePredefinedConst("x", k, 2.5); },
       VAR_TYPE_CONST, true, Value(2.5), true},
  };
  for (const auto& c : cases) {
    // VALUE_TYPE_ARG marks an entry defined at once, so, for example, a const declared with it
    // counts as defined without any write.
    for (ValueType kind : {VALUE_TYPE_NONE, VALUE_TYPE_BOOL, VALUE_TYPE_ARG}) {
      SCOPED_TRACE(std::string(c.name) + " with value type " + valueTypeToString(kind));
      auto root = makeRoot();
      c.declare(*root, kind);
      const Resources::Variable* entry = root->findVariable("x");
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->name, "x");
      EXPECT_EQ(entry->value.varType, c.varType);
      // A var and a wave always store VALUE_TYPE_NONE; the wave's declare doesn't take a value
      // type at all.
      EXPECT_EQ(entry->value.valueType, c.keepsValueType ? kind : VALUE_TYPE_NONE);
      EXPECT_TRUE(entry->value.value == c.value);
      // Only a var takes its register when it is declared; the root makes it the first.
      EXPECT_EQ(entry->value.reg, c.varType == VAR_TYPE_VAR ? 1 : -1);
      // A wave, a wave parameter and a predefined const are defined whatever value type they are
      // given.
      EXPECT_EQ(entry->defined, c.definedWithoutArg || kind == VALUE_TYPE_ARG);
      EXPECT_FALSE(entry->lookaheadUse);
    }
  }
}

// Redeclaring a name in the scope that holds it, or any predefined name from any scope, throws and
// leaves the existing entry as it was.
TEST(Resources, RedeclaringInTheSameScopeOrAPredefinedNameFails) {
  auto root = makeRoot();
  root->declareCvar("a", VALUE_TYPE_NONE);
  root->setCvarValue("a", VALUE_TYPE_NONE, 7);
  auto child = root->addChildScope("c");
  const std::string names[] = {"a", "M_PI", "true"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // a is tried from the root that holds it and the predefined names from a child, showing that
    // those clash from every scope.
    auto& scope = name == "a" ? root : child;
    expectThrowWith<ResourcesException>([&] { scope->declareConst(name, VALUE_TYPE_NONE); },
                                        "tried to define '" + name + "' but it is already defined");
  }
  EXPECT_EQ(root->getCvarValue("a", true).value.toDouble(), 7);  // the failed call changed nothing
  EXPECT_EQ(root->getVariableType("a"), VAR_TYPE_CVAR);

  // A failed var declaration must not use up a register.
  root->declareVar("v", VALUE_TYPE_NONE);
  EXPECT_THROW(root->declareVar("v", VALUE_TYPE_NONE), ResourcesException);
  // v holds register 1, so 2 here shows the rejected redeclaration drew none.
  EXPECT_EQ(root->newRegister(), 2);

  child->declareConst("a", VALUE_TYPE_NONE);  // hiding an outer name is allowed
  EXPECT_EQ(child->getVariableType("a"), VAR_TYPE_CONST);
}

// Reads check that the name exists, that its entry has the requested type and, when asked, that it
// is defined.
TEST(Resources, ReadsCheckNameTypeAndDefinition) {
  auto root = makeRoot();
  root->declareString("s", VALUE_TYPE_NONE);
  root->declareConst("c", VALUE_TYPE_NONE);
  root->declareCvar("cv", VALUE_TYPE_NONE);
  root->declareWaveParameter("w", VALUE_TYPE_NONE);
  root->declareVar("v", VALUE_TYPE_NONE);

  using Read = std::function<void(Resources&, const std::string&)>;
  // checkVarDefined takes the place of a value read for a var.
  const std::pair<const char*, Read> reads[] = {
      {"string", [](Resources& s, const std::string& n) { s.getStringValue(n, true); }},
      {"wave", [](Resources& s, const std::string& n) { s.getWaveValue(n, true); }},
      {"const", [](Resources& s, const std::string& n) { s.getConstValue(n, true); }},
      {"cvar", [](Resources& s, const std::string& n) { s.getCvarValue(n, true); }},
      {"var", [](Resources& s, const std::string& n) { s.checkVarDefined(n); }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.first);
    // An unknown name is reported as uninitialised by every read, not as unknown.
    expectThrowWith<ResourcesException>([&] { read.second(*root, "nope"); },
                                        "tried to access uninitialized variable 'nope'");
  }
  // getVariableType, unlike the reads, reports the name as unknown.
  expectThrowWith<ResourcesException>([&] { root->getVariableType("nope"); },
                                      "tried to access unknown variable 'nope'");

  // Declared but not yet written: only a checked read fails.
  expectThrowWith<ResourcesException>([&] { root->getConstValue("c", true); },
                                      "tried to access uninitialized variable 'c'");
  expectThrowWith<ResourcesException>([&] { root->checkVarDefined("v"); },
                                      "tried to access uninitialized variable 'v'");
  // With the check off, the cvar reads back its initial 0 though it was never written.
  EXPECT_TRUE(root->getCvarValue("cv", false).value == Value(0));
  root->setVarDefined("v");
  EXPECT_NO_THROW(root->checkVarDefined("v"));

  // A read of another type than the entry's.
  expectThrowWith<ResourcesException>([&] { root->getConstValue("cv", false); },
                                      "type mismatch, can't read cvar as const");
  expectThrowWith<ResourcesException>([&] { root->checkVarDefined("s"); },
                                      "type mismatch, can't read string as var");
}

// A read returns a new result built from the entry's var type, value type and value, not the
// stored entry itself.
TEST(Resources, ReadsReturnAFreshEntryOfTheirType) {
  auto root = makeRoot();
  root->declareConst("c", VALUE_TYPE_NONE);
  // false as redefinition flag is enough for the first write to a const that isn't defined yet.
  root->setConstValue("c", VALUE_TYPE_BOOL, false, 3);
  root->getVariableRegister("c");  // the stored entry now has a register; reads do not
  EvalResultValue c = root->getConstValue("c", true);
  EXPECT_EQ(c.varType, VAR_TYPE_CONST);
  EXPECT_EQ(c.valueType, VALUE_TYPE_BOOL);
  // The stored entry got a register from getVariableRegister, but the returned result keeps -1.
  EXPECT_EQ(c.reg, -1);
  EXPECT_TRUE(c.value == Value(3.0));

  root->declareCvar("cv", VALUE_TYPE_NONE);
  root->setCvarValue("cv", VALUE_TYPE_NONE, -1.5);
  EXPECT_TRUE(root->getCvarValue("cv", true).value == Value(-1.5));

  root->declareString("s", VALUE_TYPE_NONE);
  // The value type given with the write is what the read reports.
  root->setStringValue("s", "text", VALUE_TYPE_ARG);
  EvalResultValue s = root->getStringValue("s", true);
  EXPECT_EQ(s.varType, VAR_TYPE_STRING);
  EXPECT_EQ(s.valueType, VALUE_TYPE_ARG);
  EXPECT_TRUE(s.value == Value("text"));

  root->declareWave("w", "gen_0");
  EvalResultValue w = root->getWaveValue("w", true);
  EXPECT_EQ(w.varType, VAR_TYPE_WAVE);
  EXPECT_TRUE(w.value == Value("gen_0"));
  // A wave may be written again after its declaration, unlike a defined const.
  root->setWaveValue("w", "gen_1", VALUE_TYPE_NONE);
  EXPECT_TRUE(root->getWaveValue("w", true).value == Value("gen_1"));
}

// Writes check the name and the type; messages name the written type first and the stored one
// second, e.g. a cvar write to the const c.
TEST(Resources, WritesCheckNameAndType) {
  auto root = makeRoot();
  root->declareConst("c", VALUE_TYPE_NONE);
  root->declareVar("v", VALUE_TYPE_NONE);
  expectThrowWith<ResourcesException>([&] { root->setCvarValue("nope", VALUE_TYPE_NONE, 1); },
                                      "tried to access uninitialized variable 'nope'");
  expectThrowWith<ResourcesException>([&] { root->setVarDefined("nope"); }, "'nope'");
  expectThrowWith<ResourcesException>([&] { root->setCvarValue("c", VALUE_TYPE_NONE, 1); },
                                      "type mismatch, can't write cvar to const");
  expectThrowWith<ResourcesException>([&] { root->setStringValue("c", "x", VALUE_TYPE_NONE); },
                                      "type mismatch, can't write string to const");
  expectThrowWith<ResourcesException>([&] { root->setWaveValue("v", "x", VALUE_TYPE_NONE); },
                                      "type mismatch, can't write wave to var");
  expectThrowWith<ResourcesException>([&] { root->setVarDefined("c"); },
                                      "type mismatch, can't write var to const");
  expectThrowWith<ResourcesException>([&] { root->setConstValue("v", VALUE_TYPE_NONE, true, 1); },
                                      "type mismatch, can't write const to var");
  EXPECT_FALSE(root->findVariable("c")->defined);  // failed writes change nothing
}

// A const takes one ordinary write; a later one throws unless the redefinition flag is set, and
// predefined constants refuse ordinary writes the same way.
TEST(Resources, ConstIsAssignedOnceUnlessRedefinitionIsAllowed) {
  auto root = makeRoot();
  root->declareConst("c", VALUE_TYPE_NONE);
  root->setConstValue("c", VALUE_TYPE_NONE, false, 1);
  expectThrowWith<ResourcesException>([&] { root->setConstValue("c", VALUE_TYPE_NONE, false, 2); },
                                      "tried to modify const value");
  EXPECT_EQ(constNumber(root, "c"), 1);
  root->setConstValue("c", VALUE_TYPE_NONE, true, 3);  // binding a call's argument
  EXPECT_EQ(constNumber(root, "c"), 3);
  const double pi = constNumber(root, "M_PI");
  // M_PI is a predefined, already defined const, so a plain write is rejected like any second
  // write and its value stays.
  expectThrowWith<ResourcesException>([&] { root->setConstValue("M_PI", VALUE_TYPE_NONE, false, 3); },
                                      "tried to modify const value");
  EXPECT_EQ(constNumber(root, "M_PI"), pi);
}

// Compile-time variables must not change inside a body that runs under a run-time var.
TEST(Resources, WritesBelowAVarDependentScopeFail) {
  // A write fails when the writer, or any scope up to and including the declaring scope, is a Loop
  // or Branch scope; a typed scope above the declaring one doesn't count.
  struct Case {
    const char* name;
    int holderType;      // scope type of the scope that declares the cvar
    int writerType;      // scope type of a child of the holder that writes it (-1: holder writes)
    bool parentOfHolderTyped;
    bool fails;
  };
  // Case four shows a cvar declared inside a Branch scope still can't be written there; case five
  // shows a Loop above the declaring scope doesn't block writes.
  const Case cases[] = {
      {"written from a Loop child", 0, Resources::SCOPE_LOOP, false, true},
      {"written from a Branch child", 0, Resources::SCOPE_BRANCH, false, true},
      {"written from a type-0 child", 0, Resources::SCOPE_NONE, false, false},
      {"written in its own Branch scope", Resources::SCOPE_BRANCH, -1, false, true},
      {"declared below a Loop, written there", 0, -1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = makeRoot();
    auto above = root->addChildScope("above");
    // A type is set only when nonzero, since every setScopeType call counts and a second one would
    // turn the type into SCOPE_LOOPED_BRANCH.
    if (c.parentOfHolderTyped) above->setScopeType(Resources::SCOPE_LOOP);
    auto holder = above->addChildScope("holder");
    if (c.holderType) holder->setScopeType(c.holderType);
    holder->declareCvar("x", VALUE_TYPE_NONE);
    ScopePtr writer = holder;
    if (c.writerType >= 0) {
      writer = holder->addChildScope("writer");
      if (c.writerType) writer->setScopeType(c.writerType);
    }
    // dependsOnVar gives the same answer as the write check in every case.
    EXPECT_EQ(writer->dependsOnVar("x"), c.fails);
    if (c.fails) {
      expectThrowWith<ResourcesException>([&] { writer->setCvarValue("x", VALUE_TYPE_NONE, 2); },
                                          "can't modify a cvar variable depending on a var");
    } else {
      writer->setCvarValue("x", VALUE_TYPE_NONE, 2);
      EXPECT_EQ(writer->getCvarValue("x", true).value.toDouble(), 2);
    }
  }
}

// Every compile-time type reports the var dependence with its own type name in the message, while
// a var write passes.
TEST(Resources, VarDependenceNamesTheWrittenTypeAndSparesVars) {
  auto root = makeRoot();
  root->declareConst("c", VALUE_TYPE_NONE);
  root->declareString("s", VALUE_TYPE_NONE);
  root->declareWaveParameter("w", VALUE_TYPE_NONE);
  root->declareVar("v", VALUE_TYPE_NONE);
  auto loop = root->addChildScope("loop");
  loop->setScopeType(Resources::SCOPE_LOOP);
  expectThrowWith<ResourcesException>([&] { loop->setConstValue("c", VALUE_TYPE_NONE, true, 1); },
                                      "can't modify a const variable depending on a var");
  expectThrowWith<ResourcesException>([&] { loop->setStringValue("s", "x", VALUE_TYPE_NONE); },
                                      "can't modify a string variable depending on a var");
  expectThrowWith<ResourcesException>([&] { loop->setWaveValue("w", "x", VALUE_TYPE_NONE); },
                                      "can't modify a wave variable depending on a var");
  loop->setVarDefined("v");  // a var lives in a register: assigning it at run time is fine
  EXPECT_TRUE(root->findVariable("v")->defined);
}

// The first setScopeType stores the given type; any second call, whatever the two types, makes the
// scope SCOPE_LOOPED_BRANCH, and later calls keep it there, so even 2 then 2 doesn't stay 2.
TEST(Resources, ScopeTypeBecomesLoopedBranchOnTheSecondCall) {
  const std::pair<int, int> sequences[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  for (const auto& types : sequences) {
    auto root = makeRoot();
    auto scope = root->addChildScope("s");
    EXPECT_EQ(scope->getScopeType(), Resources::SCOPE_NONE);
    scope->setScopeType(types.first);
    EXPECT_EQ(scope->getScopeType(), types.first);
    scope->setScopeType(types.second);
    EXPECT_EQ(scope->getScopeType(), Resources::SCOPE_LOOPED_BRANCH);
    scope->setScopeType(Resources::SCOPE_LOOP);
    EXPECT_EQ(scope->getScopeType(), Resources::SCOPE_LOOPED_BRANCH);
  }
}

// Code whose effect must not persist (an excluded branch, a trial pass over a loop body)
// runs with lookahead set: writes through that scope only mark the variable defined.
TEST(Resources, WritesThroughALookaheadScopeKeepTheValue) {
  // A write is held back when a flagged scope lies on the way from the writer up to and including
  // the scope that declares the variable; a flag above the declaring scope has no effect.
  auto root = makeRoot();
  root->declareCvar("outer", VALUE_TYPE_NONE);
  root->declareConst("k", VALUE_TYPE_NONE);
  root->declareString("s", VALUE_TYPE_NONE);
  root->setCvarValue("outer", VALUE_TYPE_NONE, 1);
  auto child = root->addChildScope("branch");
  child->declareCvar("inner", VALUE_TYPE_NONE);

  root->setLookahead(true);
  // outer is declared in the flagged root, so neither its value 1 nor its value type NONE changes.
  child->setCvarValue("outer", VALUE_TYPE_BOOL, 5);
  // The const write is held back too, but the entry is marked defined, so the checked read below
  // succeeds with the initial 0.
  child->setConstValue("k", VALUE_TYPE_NONE, false, 9);
  child->setStringValue("s", "changed", VALUE_TYPE_NONE);
  child->setCvarValue("inner", VALUE_TYPE_NONE, 6);  // declared below the flagged scope
  EXPECT_EQ(root->getCvarValue("outer", true).value.toDouble(), 1);
  EXPECT_EQ(root->getCvarValue("outer", true).valueType, VALUE_TYPE_NONE);
  EXPECT_TRUE(root->findVariable("k")->defined);
  EXPECT_TRUE(root->getConstValue("k", true).value == Value(0));
  EXPECT_TRUE(root->getStringValue("s", true).value == Value(""));
  EXPECT_EQ(child->getCvarValue("inner", true).value.toDouble(), 6);

  root->setLookahead(false);
  child->setCvarValue("outer", VALUE_TYPE_NONE, 7);  // the mark is recomputed by each lookup
  EXPECT_EQ(root->getCvarValue("outer", true).value.toDouble(), 7);

  child->setLookahead(true);  // the writing scope itself flagged
  child->setCvarValue("inner", VALUE_TYPE_NONE, 8);
  // With the flag on child, both writes pass through it, so inner keeps 6 and outer keeps 7.
  child->setCvarValue("outer", VALUE_TYPE_NONE, 8);
  EXPECT_EQ(child->getCvarValue("inner", true).value.toDouble(), 6);
  EXPECT_EQ(root->getCvarValue("outer", true).value.toDouble(), 7);
  // The lookup from child passes the flagged scope and sets the mark on outer's entry; the root's
  // lookup reaches the same entry with no flag on its way and clears it again, so these two checks
  // depend on their order.
  EXPECT_TRUE(child->findVariable("outer")->lookaheadUse);
  EXPECT_FALSE(root->findVariable("outer")->lookaheadUse);
}

// The device type picks which device-specific names are declared, while the remaining names take
// the same value on both; every value found is stored as a double.
TEST(Resources, PredefinedConstantsFollowTheDeviceType) {
  // NaN: not declared for that device type.
  const double absent = std::nan("");
  struct Case {
    const char* name;
    double vrz;
    double torva;
  };
  const Case cases[] = {
      {"AWG_RATE_1800MHZ", 0, absent},
      {"AWG_RATE_220KHZ", 13, absent},
      {"AWG_MONITOR_TRIGGER", 32, absent},
      {"AWG_INTEGRATION_TRIGGER", 16, absent},
      {"AWG_INTEGRATION_ARM", 67043328, absent},
      {"AWG_RATE_2400MHZ", absent, 0},
      {"AWG_RATE_18P75MHZ", absent, 7},
      {"AWG_RATE_293KHZ", absent, 13},
      {"AWG_ANA_TRIGGER1_INDEX", 0, 0},
      {"AWG_DEMOD_TRIGGER8_INDEX", 11, 11},
      {"AWG_DEMODRATEMAX_TRIGGER1_INDEX", 12, 12},
      {"AWG_MDS_LVL0_TRIGGER_INDEX", 24, 24},
      {"AWG_CNT_TRIGGER0_INDEX", 26, 26},
      {"AWG_CNT_TRIGGER1_INDEX", 27, 27},
      {"AWG_TIME_TRIGGER_INDEX", 31, 31},
      {"AWG_TRIGGER1", 1, 1},
      {"AWG_TRIGGER8", 128, 128},
      {"AWG_DIG_TRIGGER2", 8, 8},
      {"AWG_DEMODRATE_TRIGGER8", 1048576, 1048576},
      {"AWG_MDS_LVL0_TRIGGER", 16777216, 16777216},
      {"AWG_MAP_TRIGGER", 268435456, 268435456},
      {"AWG_WAIT_TRIGGER", 536870912, 536870912},
      {"AWG_TIME_TRIGGER", -2147483648.0, -2147483648.0},
      {"AWG_CNT_TRIGGER0", absent, absent},  // counter triggers have no bit
      {"AWG_CNT_TRIGGER1", absent, absent},
      {"AWG_CHAN2", 2, 2},
      {"AWG_SUPPRESS_CHAN2_SIGOUT2", 8, 8},
      {"AWG_ENABLE_CHAN2_SIGOUT1", 4, 4},
      {"AWG_OSC_PHASE_MIDDLE", 0, 0},
      {"AWG_USERREG_SWEEP_COUNT1", 36, 36},
      {"true", 1, 1},
      {"false", 0, 0},
  };
  // Both device types run over one table, so each name missing on a type is checked to be
  // undeclared there.
  for (DeviceType type : {DeviceType::VRZ, DeviceType::TORVA}) {
    auto root = makeRoot(type);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + deviceTypeToString(type));
      const double expected = type == DeviceType::VRZ ? c.vrz : c.torva;
      if (std::isnan(expected)) {
        EXPECT_FALSE(root->isDeclared(c.name));
        continue;
      }
      EvalResultValue entry = root->getConstValue(c.name, true);
      EXPECT_EQ(entry.value.tag(), Value::DOUBLE);
      EXPECT_EQ(entry.value.toDouble(), expected);
      const bool truth = std::string(c.name) == "true" || std::string(c.name) == "false";
      // Only true and false carry VALUE_TYPE_BOOL.
      EXPECT_EQ(entry.valueType, truth ? VALUE_TYPE_BOOL : VALUE_TYPE_NONE);
    }
  }
}

TEST(Resources, MathConstantsAreTheNearestDoubles) {
  auto root = makeRoot();
  // Computed in extended precision, then rounded once to double.
  const long double pi = std::acos(-1.0L);
  const std::pair<const char*, long double> cases[] = {
      {"M_E", std::exp(1.0L)},          {"M_LOG2E", 1.0L / std::log(2.0L)},
      {"M_LOG10E", 1.0L / std::log(10.0L)}, {"M_LN2", std::log(2.0L)},
      {"M_LN10", std::log(10.0L)},      {"M_PI", pi},
      {"M_PI_2", pi / 2},               {"M_PI_4", pi / 4},
      {"M_1_PI", 1 / pi},               {"M_2_PI", 2 / pi},
      {"M_2_SQRTPI", 2 / std::sqrt(pi)}, {"M_SQRT2", std::sqrt(2.0L)},
      {"M_SQRT1_2", std::sqrt(0.5L)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The comparison is exact, so a value off by one unit in the last place fails.
    EXPECT_EQ(constNumber(root, c.first), static_cast<double>(c.second));
  }
}

// A root named "static" is built without predefined constants, so even M_PI is free to declare.
TEST(Resources, RootNamedStaticHasNoPredefinedConstants) {
  AWGCompilerConfig config;
  auto scope = std::make_shared<Resources>("static", config);
  EXPECT_FALSE(scope->isDeclared("M_PI"));
  scope->declareConst("M_PI", VALUE_TYPE_NONE);  // nothing to clash with
}

// addChildScope needs the scope to be owned by a shared_ptr; here it throws bad_weak_ptr before
// any child is recorded.
TEST(Resources, ScopeNotOwnedBySharedPointerCannotMakeChildren) {
  AWGCompilerConfig config;
  Resources scope("global", config);
  EXPECT_THROW(scope.addChildScope("c"), std::bad_weak_ptr);
  EXPECT_TRUE(scope.getChildren().empty());
}

}  // namespace resourcesTest
}  // namespace quelmar
