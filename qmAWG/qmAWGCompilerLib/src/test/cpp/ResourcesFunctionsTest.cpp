// Registers, labels, the random engine, user functions and the return slots of scopes.
#include "Resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AWGCompilerConfig.h"
#include "CompilerExceptions.h"
#include "Expression.h"
#include "CompileContext.h"
#include "TestSupport.h"

namespace quelmar {
namespace resourcesFunctionsTest {

using test::expectThrowWith;
using ScopePtr = std::shared_ptr<Resources>;

// Builds a root scope with a default config and no context argument; such a root numbers registers
// on its own, apart from any root built over a shared context, as the counter test shows.
ScopePtr makeRoot() {
  AWGCompilerConfig config;
  return std::make_shared<Resources>("global", config);
}

// Builds an eVARIABLE node that carries only a name and a var type, the shape addParameters reads
// from each parameter; every other field keeps the Expression default.
Expression::Ptr_t parameterNode(VarType type, const std::string& name) {
  auto node = std::make_shared<Expression>(eVARIABLE);
  node->text = name;
  node->varType = type;
  return node;
}

// Registers and labels come from two counters shared by the context and every scope built on it:
// the context hands out 1, the root 2 and a child 3, while labels run 0, 1, 2, 3 across all
// prefixes.
TEST(ResourcesCounters, RegistersAndLabelsRestartWithEachRoot) {
  const AWGCompilerConfig config;
  auto context = std::make_shared<CompileContext>();
  auto root = std::make_shared<Resources>("global", config, context);
  // Building the root reset the context's register counter, so the context itself hands out 1 and
  // the root continues with 2 rather than starting over.
  EXPECT_EQ(context->newRegister(), 1);
  EXPECT_EQ(root->newRegister(), 2);
  EXPECT_EQ(root->newLabel("ret"), "ret0");
  EXPECT_EQ(root->newLabel("ret"), "ret1");
  // An empty prefix becomes "label", and the number keeps counting across prefixes, so after ret0
  // and ret1 this third label gets 2.
  EXPECT_EQ(root->newLabel(""), "label2");
  auto child = root->addChildScope("c");  // child scopes restart nothing
  EXPECT_EQ(child->newRegister(), 3);
  EXPECT_EQ(child->newLabel("end"), "end3");

  // Another root over the same context resets both counters again: its first register is 1 and its
  // first label carries 0, whatever the first root used.
  auto second = std::make_shared<Resources>("global", config, context);
  EXPECT_EQ(second->newRegister(), 1);
  EXPECT_EQ(second->newLabel("start"), "start0");
  // A root of another compilation numbers on its own.
  auto other = makeRoot();
  EXPECT_EQ(other->newRegister(), 1);
  // Registers taken by the separate root leave this one untouched, so it goes on from 1 to 2.
  EXPECT_EQ(second->newRegister(), 2);
}

// A var takes its register when it is declared, while another variable type takes one only at its
// first getVariableRegister call, from the same counter, and keeps it; an unknown name is reported
// as uninitialized.
TEST(ResourcesCounters, VariableRegisterIsTakenOnceAndKept) {
  auto root = makeRoot();
  root->declareCvar("cv", VALUE_TYPE_NONE);
  root->declareVar("v", VALUE_TYPE_NONE);  // takes register 1 now
  EXPECT_EQ(root->getVariableRegister("v"), 1);
  auto child = root->addChildScope("c");
  // The cvar has no register until this first request from a child scope, so it gets the next
  // number after v's 1; the repeated call returns the same 2 instead of drawing 3.
  EXPECT_EQ(child->getVariableRegister("cv"), 2);
  EXPECT_EQ(child->getVariableRegister("cv"), 2);
  EXPECT_EQ(root->getVariableRegister("v"), 1);
  // Registers 1 and 2 are held by v and cv, so a fresh one is 3.
  EXPECT_EQ(root->newRegister(), 3);
  expectThrowWith<ResourcesException>([&] { root->getVariableRegister("nope"); },
                                      "tried to access uninitialized variable 'nope'");
}

// Building a root reseeds the context's engine, so each compilation starts from the same random
// sequence whatever state an earlier one left.
TEST(ResourcesCounters, RootReseedsTheRandomEngine) {
  auto context = std::make_shared<CompileContext>();
  // Advancing the engine first means the check below passes only if the root reseeded it.
  context->randomEngine().discard(17);  // whatever an earlier compilation left
  const AWGCompilerConfig config;
  auto root = std::make_shared<Resources>("global", config, context);
  std::mt19937_64& engine = context->randomEngine();
  // The standard's check value for a default-seeded MT19937-64.
  engine.discard(9999);
  // Discarding 9999 outputs makes this draw the ten-thousandth, the position the check value
  // refers to.
  EXPECT_EQ(engine(), 9981545732273789042ull);
  auto second = std::make_shared<Resources>("global", config, context);
  // A second root reseeds again, so its next draw equals the first output of an engine seeded with
  // 5489, the engine's default seed.
  EXPECT_EQ(context->randomEngine()(), std::mt19937_64(5489)());
}

// Parameters match position by position: var, const and cvar are interchangeable, string and wave
// match only themselves, count and order must agree, and an empty call text counts as "()".
TEST(ResourcesFunctions, SignatureMatchingTreatsVarConstAndCvarAlike) {
  struct Case {
    const char* defined;
    const char* call;
    bool matches;
  };
  // For example "(string, var)" against "(var, string)" fails at the first position, where string
  // meets var, though both lists hold the same types.
  const Case cases[] = {
      {"(const)", "(const)", true},
      {"(const)", "(var)", true},
      {"(const)", "(cvar)", true},
      {"(const)", "(string)", false},
      {"(const)", "(const, const)", false},
      {"(const)", "()", false},
      {"()", "()", true},
      {"()", "", true},
      {"(cvar, string)", "(var, string)", true},
      {"(string, var)", "(var, string)", false},
      {"(wave)", "(string)", false},
      {"(var, wave)", "(cvar, wave)", true},
  };
  auto root = makeRoot();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.defined) + " called as " + c.call);
    // The Function is built directly with the root as its defining scope; only its own signature
    // takes part in the comparison.
    auto function = std::make_shared<Resources::Function>("f", c.defined, VAR_TYPE_VOID, root);
    EXPECT_EQ(function->matchesSignature(c.call), c.matches);
  }
}

// Lookup starts at the asking scope and moves outward, so an inner definition hides an outer one
// whose signature matches, while outer overloads that don't match stay reachable.
TEST(ResourcesFunctions, DefinitionAndLookupFollowTheScopeChain) {
  auto root = makeRoot();
  auto f = root->defineFunction("f", "(const)", VAR_TYPE_VOID);
  // "(var)" matches "(const)", so this counts as the same function even with another return type,
  // which plays no part in telling overloads apart.
  expectThrowWith<ResourcesException>([&] { root->defineFunction("f", "(var)", VAR_TYPE_CONST); },
                                      "tried to define 'f' but it is already defined");
  auto fString = root->defineFunction("f", "(string)", VAR_TYPE_VOID);
  root->defineFunction("main", "()", VAR_TYPE_VOID);
  auto child = root->addChildScope("inner");
  // The child's f(cvar) matches the root's f(const) but is accepted, because the duplicate check
  // covers only the defining scope.
  auto inner = child->defineFunction("f", "(cvar)", VAR_TYPE_VAR);  // another scope may hide it

  EXPECT_EQ(child->findFunction("f", "(var)"), inner);
  // No definition in the child matches a string argument, so the search goes on to the root's
  // overload.
  EXPECT_EQ(child->findFunction("f", "(string)"), fString);
  // Lookup never moves inward: the root can't see the child's definition and returns its own
  // f(const).
  EXPECT_EQ(root->findFunction("f", "(cvar)"), f);
  EXPECT_EQ(root->findFunction("f", "(wave)"), nullptr);
  EXPECT_EQ(root->findFunction("g", "()"), nullptr);

  // An empty signature asks only whether some f exists on the chain; no f() was defined, yet this
  // holds.
  EXPECT_TRUE(child->isFunctionDefined("f", ""));
  EXPECT_TRUE(child->isFunctionDefined("f", "(string)"));
  EXPECT_FALSE(child->isFunctionDefined("f", "(wave)"));
  EXPECT_FALSE(child->isFunctionDefined("g", ""));
  // isFunctionDefinedHere matches by signature in the child alone: its f(cvar) answers a const
  // call, while the string overload lives in the root.
  EXPECT_TRUE(child->isFunctionDefinedHere("f", "(const)"));
  EXPECT_FALSE(child->isFunctionDefinedHere("f", "(string)"));

  // The list starts with the asking scope's overloads and then the outer scope's in the order they
  // were defined, each written as name followed by signature.
  const std::vector<std::string> expected{"f(cvar)", "f(const)", "f(string)"};
  EXPECT_EQ(child->listFunctions("f"), expected);
  EXPECT_TRUE(root->hasMainFunction());
  // hasMainFunction looks only at the scope it is called on, so a child doesn't report the root's
  // main.
  EXPECT_FALSE(child->hasMainFunction());
}

// The function scope is named after the function, takes the defining scope as parent and copies
// the return type, but isn't added to the parent's children; the body stays empty until setBody.
TEST(ResourcesFunctions, FunctionScopeHangsBelowTheDefiningScopeWithoutBeingItsChild) {
  auto root = makeRoot();
  auto f = root->defineFunction("f", "(const, var)", VAR_TYPE_VAR);
  EXPECT_EQ(f->getName(), "f");
  EXPECT_EQ(f->getSignature(), "(const, var)");
  EXPECT_EQ(f->getReturnType(), VAR_TYPE_VAR);
  ASSERT_NE(f->getScope(), nullptr);
  EXPECT_EQ(f->getScope()->getName(), "f");
  EXPECT_EQ(f->getScope()->getParent(), root);
  EXPECT_EQ(f->getScope()->getReturnType(), VAR_TYPE_VAR);
  EXPECT_TRUE(root->getChildren().empty());
  EXPECT_FALSE(f->getBody());

  AWGCompilerConfig config;
  Resources unshared("global", config);
  // defineFunction needs the defining scope to be owned by a shared_ptr, so a scope on the stack
  // throws bad_weak_ptr.
  EXPECT_THROW(unshared.defineFunction("f", "()", VAR_TYPE_VOID), std::bad_weak_ptr);
}

// Each node of the list becomes a parameter entry, in order, and is also declared, already
// defined, in the function scope rather than the defining one.
TEST(ResourcesFunctions, ParametersAreDeclaredDefinedInTheFunctionScope) {
  auto root = makeRoot();
  auto f = root->defineFunction("f", "(const, string, wave, cvar, var)", VAR_TYPE_VOID);
  auto list = std::make_shared<Expression>(ePARAMLIST);
  const std::pair<VarType, const char*> parameters[] = {
      {VAR_TYPE_CONST, "c"}, {VAR_TYPE_STRING, "s"}, {VAR_TYPE_WAVE, "w"}, {VAR_TYPE_CVAR, "cv"}, {VAR_TYPE_VAR, "v"}};
  for (const auto& p : parameters) list->children.push_back(parameterNode(p.first, p.second));
  f->addParameters(list);

  ASSERT_EQ(f->getParameters().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(parameters[i].second);
    const Resources::Variable& parameter = f->getParameters()[i];
    EXPECT_EQ(parameter.name, parameters[i].second);
    EXPECT_EQ(parameter.value.varType, parameters[i].first);
    EXPECT_EQ(parameter.value.valueType, VALUE_TYPE_NONE);
    EXPECT_EQ(parameter.value.value.tag(), Value::NONE);
    // Even the var parameter has no register yet; one is taken on first use, as the renewal test
    // shows.
    EXPECT_EQ(parameter.value.reg, -1);
    EXPECT_TRUE(parameter.defined);
    const Resources::Variable* declared = f->getScope()->findVariable(parameters[i].second);
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(declared->value.varType, parameters[i].first);
    EXPECT_TRUE(declared->defined);
  }
  EXPECT_FALSE(root->isDeclared("c"));

  auto g = root->defineFunction("g", "(const)", VAR_TYPE_VOID);
  // A single eVARIABLE node is added as one parameter and nullptr adds nothing, so g ends with
  // exactly one.
  g->addParameters(parameterNode(VAR_TYPE_CONST, "only"));  // a single parameter is no list
  g->addParameters(nullptr);                                // no parameters at all
  ASSERT_EQ(g->getParameters().size(), 1u);
  EXPECT_EQ(g->getParameters()[0].name, "only");
}

// Each rejected parameter throws with the given message and leaves the parameter list as it was,
// holding only a.
TEST(ResourcesFunctions, BadParametersAreRejectedAndNotKept) {
  struct Case {
    const char* name;
    VarType returnType;
    VarType parameterType;
    const char* parameterName;
    const char* message;
  };
  const Case cases[] = {
      {"var parameter, const result", VAR_TYPE_CONST, VAR_TYPE_VAR, "x",
       "function 'f' can't have a var argument with a const return value"},
      {"var parameter, string result", VAR_TYPE_STRING, VAR_TYPE_VAR, "x",
       "function 'f' can't have a var argument with a string return value"},
      {"void parameter", VAR_TYPE_VOID, VAR_TYPE_VOID, "x",
       "invalid argument type void in function 'f'; expects argument 'x' to be const, cvar, string, wave or var"},
      {"untyped parameter", VAR_TYPE_VOID, VAR_TYPE_NONE, "x", "invalid argument type notype in function 'f'"},
      {"repeated name", VAR_TYPE_VOID, VAR_TYPE_CONST, "a", "tried to define 'a' but it is already defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = makeRoot();
    // The signature text is the same in every case; each failure comes from the parameter's type,
    // the return type or a repeated name.
    auto f = root->defineFunction("f", "(const, const)", c.returnType);
    f->addParameter("a", VAR_TYPE_CONST);
    expectThrowWith<ResourcesException>([&] { f->addParameter(c.parameterName, c.parameterType); }, c.message);
    EXPECT_EQ(f->getParameters().size(), 1u);
  }
  auto root = makeRoot();
  // A var parameter is accepted when the result is void or var.
  for (VarType result : {VAR_TYPE_VOID, VAR_TYPE_VAR}) {
    auto f = root->defineFunction("f", "(var)", result);
    EXPECT_NO_THROW(f->addParameter("x", VAR_TYPE_VAR));
    // A fresh root each time lets the next round define f(var) again without a duplicate error.
    root = makeRoot();
  }
}

// renewScope swaps in a new function scope for each call: parameters are redeclared, defined but
// unbound, locals vanish, and the return type, register and value carry over from the previous
// scope.
TEST(ResourcesFunctions, EachCallGetsAFreshScopeWithOnlyTheParameters) {
  auto root = makeRoot();
  auto f = root->defineFunction("f", "(const, var)", VAR_TYPE_VAR);
  f->addParameter("c", VAR_TYPE_CONST);
  f->addParameter("v", VAR_TYPE_VAR);

  f->renewScope();
  auto first = f->getScope();
  // Unlike the scope made by defineFunction, which is named just "f", a renewed scope's name
  // includes the signature.
  EXPECT_EQ(first->getName(), "f(const, var)");
  EXPECT_EQ(first->getParent(), root);
  // The true redefinition flag lets the call bind the const parameter even though it is already
  // defined.
  first->setConstValue("c", VALUE_TYPE_ARG, true, 4);  // the call binds its argument
  first->declareCvar("local", VALUE_TYPE_NONE);
  first->setCvarValue("local", VALUE_TYPE_NONE, 1);
  first->setReturnRegister(9);
  first->setReturnValue(Value(2.0));
  const int32_t vRegister = first->getVariableRegister("v");
  EXPECT_GE(vRegister, 1);

  f->renewScope();
  auto second = f->getScope();
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->isDeclared("local"));
  EXPECT_TRUE(second->findVariable("c")->defined);
  EXPECT_EQ(second->findVariable("c")->value.value.tag(), Value::NONE);  // unbound again
  EXPECT_EQ(second->findVariable("v")->value.reg, -1);
  // The var parameter starts again without a register and draws a new one from the shared counter,
  // so its number is above the first call's.
  EXPECT_GT(second->getVariableRegister("v"), vRegister);  // a var parameter takes one on first use
  EXPECT_EQ(second->getReturnType(), VAR_TYPE_VAR);
  EXPECT_EQ(second->getReturnRegister(), 9);
  EXPECT_TRUE(second->getReturnValue() == Value(2.0));
  // Renewed scopes are not added to the defining scope's children either.
  EXPECT_TRUE(root->getChildren().empty());
}

// The function refers to its defining scope weakly: once the root is released, a renewed scope has
// a null parent but still gets the return type.
TEST(ResourcesFunctions, RenewedScopeOfAFunctionWhoseDefiningScopeIsGoneHasNoParent) {
  ScopePtr root = makeRoot();
  auto f = root->defineFunction("f", "()", VAR_TYPE_VOID);
  root.reset();
  f->renewScope();
  EXPECT_EQ(f->getScope()->getParent(), nullptr);
  EXPECT_EQ(f->getScope()->getReturnType(), VAR_TYPE_VOID);
}

// Return slots exist only on a function scope; scopes nested in it read and write that scope's
// slots, while the root and its plain children throw on every access.
TEST(ResourcesFunctions, ReturnSlotsBelongToTheNearestFunctionScope) {
  auto root = makeRoot();
  expectThrowWith<ResourcesException>([&] { root->setReturnValue(Value(1)); }, "return statement not in a function");
  auto child = root->addChildScope("c");
  expectThrowWith<ResourcesException>([&] { child->getReturnType(); }, "return statement not in a function");
  EXPECT_THROW(child->getReturnValue(), ResourcesException);
  EXPECT_THROW(child->setReturnRegister(3), ResourcesException);
  EXPECT_THROW(child->getReturnRegister(), ResourcesException);

  auto f = root->defineFunction("f", "()", VAR_TYPE_CONST);
  auto scope = f->getScope();
  // A fresh function scope holds Value(0) and register 0 until a return writes them.
  EXPECT_TRUE(scope->getReturnValue() == Value(0));  // int 0 until a return sets it
  EXPECT_EQ(scope->getReturnRegister(), 0);
  auto body = scope->addChildScope("if");
  auto deeper = body->addChildScope("if-body");
  EXPECT_EQ(deeper->getReturnType(), VAR_TYPE_CONST);
  deeper->setReturnValue(Value("text"));
  deeper->setReturnRegister(5);
  EXPECT_TRUE(scope->getReturnValue() == Value("text"));
  EXPECT_EQ(scope->getReturnRegister(), 5);

  // A return in code that must leave no trace stores nothing, wherever the flag is.
  for (const ScopePtr& flagged : {deeper, body, scope}) {
    flagged->setLookahead(true);
    deeper->setReturnValue(Value(7.0));
    EXPECT_TRUE(scope->getReturnValue() == Value("text"));
    // Clearing the flag before the next round means each round tests one flagged scope alone.
    flagged->setLookahead(false);
  }
  root->setLookahead(true);  // above the function scope: not on the way
  deeper->setReturnValue(Value(7.0));
  // With the flag only on the root, no flagged scope lies between deeper and the function scope,
  // so 7.0 is stored.
  EXPECT_TRUE(scope->getReturnValue() == Value(7.0));
}

// setBody copies the whole tree, so later edits to the caller's nodes don't reach the stored body;
// nullptr clears it.
TEST(ResourcesFunctions, BodyIsADeepCopy) {
  auto root = makeRoot();
  auto f = root->defineFunction("f", "()", VAR_TYPE_VOID);
  auto body = std::make_shared<Expression>(eSTMTLIST);
  body->children.push_back(std::make_shared<Expression>(eVARIABLE));
  body->children[0]->text = "x";
  f->setBody(body);
  body->children[0]->text = "changed";
  ASSERT_TRUE(f->getBody());
  EXPECT_NE(f->getBody(), body);
  ASSERT_EQ(f->getBody()->children.size(), 1u);
  EXPECT_EQ(f->getBody()->children[0]->text, "x");
  f->setBody(nullptr);
  EXPECT_FALSE(f->getBody());
}

}  // namespace resourcesFunctionsTest
}  // namespace quelmar
