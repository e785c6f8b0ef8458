// The debugging dump of the scope tree.
#include "Resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "AWGCompilerConfig.h"

namespace quelmar {
namespace resourcesDumpTest {

using ScopePtr = std::shared_ptr<Resources>;

// Each test builds its own root scope named "global" from a default config, so no declarations
// carry over between tests.
ScopePtr makeRoot() {
  AWGCompilerConfig config;
  return std::make_shared<Resources>("global", config);
}

// Scope addresses differ from run to run.
std::string masked(const std::string& text) { return std::regex_replace(text, std::regex("\\(0x[0-9a-f]+, "), "(@, "); }

// dump() prints rather than returning text, so its output is captured from stdout and then has its
// scope addresses masked.
std::string dumped(const Resources& scope) {
  testing::internal::CaptureStdout();
  scope.dump();
  return masked(testing::internal::GetCapturedStdout());
}

// Printed under every scope header, and also ends the header of a scope with nothing declared.
const std::string kSeparator = "------------------------------------\n";

TEST(ResourcesDump, ScopeTextListsVariablesAndFunctions) {
  auto root = makeRoot();
  // The first declared variable is expected to print as register 1.
  root->declareVar("v", VALUE_TYPE_NONE);
  root->declareString("s", VALUE_TYPE_NONE);
  root->setStringValue("s", "hello", VALUE_TYPE_NONE);
  root->declareConst("c", VALUE_TYPE_NONE);
  root->setConstValue("c", VALUE_TYPE_NONE, false, 0.25);
  root->declareWave("w", "w_gen0");
  root->declareCvar("cv", VALUE_TYPE_NONE);
  root->setCvarValue("cv", VALUE_TYPE_NONE, 3);
  root->defineFunction("f", "(const, var)", VAR_TYPE_VOID);
  // The lookahead flag shows as " L" after the scope type, which is empty here, hence the two
  // spaces in "(@,  L)".
  root->setLookahead(true);

  const std::string text = root->toString();
  // Checked before masking, to confirm the header really holds a hex address starting with 0x.
  EXPECT_NE(text.find("scope global (0x"), std::string::npos) << text;
  // The entries are expected in the order they were declared, and the text ends with a blank line.
  EXPECT_EQ(masked(text), "scope global (@,  L)\n" + kSeparator +
                              "v: v(Reg: 1)\n"
                              "s: s -> hello\n"
                              "c: c -> 0.25\n"
                              "w: w -> w_gen0\n"
                              "cv:cv -> 3\n"
                              "f: f(const, var)\n"
                              "\n");
}

TEST(ResourcesDump, DumpWalksAncestorsThenDescendantsDepthFirst) {
  auto root = makeRoot();
  auto branch = root->addChildScope("if");
  branch->setScopeType(Resources::SCOPE_BRANCH);
  auto nested = branch->addChildScope("if-body");
  nested->setScopeType(Resources::SCOPE_LOOP);
  // Setting the loop type again is expected to still leave the nested scope named LoopedBranch, as
  // it sits inside a branch.
  nested->setScopeType(Resources::SCOPE_LOOP);
  auto loop = root->addChildScope("for");
  loop->setScopeType(Resources::SCOPE_LOOP);
  // The function scope and its "hidden" child are expected to be missing from the dump: only the
  // function's one-line entry appears.
  root->defineFunction("f", "()", VAR_TYPE_VOID)->getScope()->addChildScope("hidden");

  // A scope with no entries prints its separator followed by a blank line.
  const std::string header = kSeparator + "\n";
  EXPECT_EQ(dumped(*root), "scope global (@, )\n" + kSeparator + "f: f()\n\n" +
                               "scope global:if (@, Branch)\n" + header +
                               "scope global:if:if-body (@, LoopedBranch)\n" + header +
                               "scope global:for (@, Loop)\n" + header);
  // From a scope inside the tree: its ancestors first, then its own subtree only.
  EXPECT_EQ(dumped(*branch), "scope global (@, )\n" + kSeparator + "f: f()\n\n" +
                                 "scope global:if (@, Branch)\n" + header +
                                 "scope global:if:if-body (@, LoopedBranch)\n" + header);
}

TEST(ResourcesDump, UnboundParametersOfAFreshCallScopeShowNoValue) {
  auto root = makeRoot();
  auto f = root->defineFunction("f", "(const, wave)", VAR_TYPE_VOID);
  f->addParameter("c", VAR_TYPE_CONST);
  f->addParameter("w", VAR_TYPE_WAVE);
  // Gives the function a fresh call scope in which each declared parameter is listed with nothing
  // after the arrow.
  f->renewScope();
  EXPECT_EQ(masked(f->getScope()->toString()), "scope f(const, wave) (@, )\n" + kSeparator +
                                                   "c: c -> \n"
                                                   "w: w -> \n"
                                                   "\n");
}

}  // namespace resourcesDumpTest
}  // namespace quelmar
