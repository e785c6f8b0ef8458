#pragma once
// Small play/load trees for the planner tests, built with the compiler's own node builders
// and linked by hand, with a planner on a fresh configuration. Ids and registers restart
// with every bench, so the printed trees are the same in every run.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ListingText.h"
#include "AWGCompilerConfig.h"
#include "AsmCommands.h"
#include "Assembler.h"
#include "CompileContext.h"
#include "Constants.h"
#include "Node.h"
#include "PlayLoadEmitter.h"
#include "PlayLoadPlanner.h"
#include "Resources.h"
#include "Signal.h"
#include "Wavetable.h"

namespace quelmar {
namespace play_load_planner_test_trees {

using NodePtr = std::shared_ptr<Node>;
using WavePtr = std::shared_ptr<Waveform>;

inline AWGCompilerConfig makeConfig(DeviceType type, uint64_t cores, uint64_t core, bool cacheFlag) {
  AWGCompilerConfig config;
  config.deviceType = type;
  config.coreCount = cores;
  config.coreIndex = core;
  config.cacheFlag = cacheFlag;
  return config;
}

struct Bench {
  explicit Bench(DeviceType type = DeviceType::VRZ, uint64_t cores = 1, uint64_t core = 0, bool cacheFlag = false)
      : config(makeConfig(type, cores, core, cacheFlag)),
        constants(getDeviceConstants(type)),
        commands(std::make_shared<AsmCommands>(type, [this](const std::string& text) { warnings.push_back(text); })),
        // A root scope restarts the register counter at 1.
        resources(std::make_shared<Resources>("global", config, commands->sharedContext())),
        planner(config, constants, commands, resources,
                [this](const std::string& text) { warnings.push_back(text); }) {
    commands->context().setNextEntryId(0);
    rootEntry = commands->loadNode();  // id 0; the nodes built afterwards count from 1
  }

  WavePtr wave(const std::string& name, std::size_t values, uint16_t channels = 1) {
    auto waveform = std::make_shared<Waveform>();
    waveform->name = name;
    waveform->signal = Signal(std::vector<double>(values, 0.0), channels);
    waveform->deviceConstants = &constants;
    return waveform;
  }

  NodePtr play(const WavePtr& waveform, int32_t length = 0, int32_t indexRegister = 0) {
    return commands->playNode(waveform, false, 0, 0x3fff, false, indexRegister, length, 0).node;
  }
  NodePtr table(const WavePtr& waveform, int32_t length = 0) {
    return commands->tableNode(1, waveform, false, 0, 0x3fff, false, 0, length).node;
  }
  NodePtr branch(std::initializer_list<NodePtr> arms) {
    NodePtr node = commands->branchNode().node;
    node->branchArms = arms;
    return node;
  }
  NodePtr loop(const NodePtr& body) {
    NodePtr node = commands->loopNode().node;
    node->loopBody = body;
    return node;
  }

  /// Links the nodes by successor and hands the chain to the planner.
  void setTree(std::initializer_list<NodePtr> nodes) { planner.setRoot(chain(nodes), rootEntry); }

  std::string dump(const NodePtr& from = nullptr, unsigned indent = 0) const {
    std::ostringstream out;
    planner.dumpTree(out, from, indent);
    return out.str();
  }

  /// Links nodes by successor and returns the first (empty for none).
  static NodePtr chain(std::initializer_list<NodePtr> nodes) {
    NodePtr first;
    NodePtr last;
    for (const NodePtr& node : nodes) {
      if (last) {
        last->successor = node;
      } else {
        first = node;
      }
      last = node;
    }
    return first;
  }

  /// What the emission works from: the tree as planned so far, taken when first asked for.
  /// Emission tests set the planning results (allFit, uniformPlays, the first play) here by
  /// hand instead of running the planning passes; asking for the plan to change it starts a
  /// fresh emitter, which forgets the configurations sent before.
  PlannedTree& plan() {
    takePlan();
    m_emitter.reset();
    return m_plan;
  }
  void setFirstPlay(const NodePtr& play) {
    PlannedTree& planned = plan();
    planned.firstPlay = play;
    planned.firstPlaySettings = PlayConfigRecord::of(*play);
  }
  /// The emitter of the plan, made at its first use; it keeps the configurations it sent.
  PlayLoadEmitter& emitter() {
    if (!m_emitter) {
      takePlan();
      m_emitter = std::make_unique<PlayLoadEmitter>(config, constants, commands, m_plan);
    }
    return *m_emitter;
  }

  std::vector<std::string> warnings;
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<AsmCommands> commands;
  std::shared_ptr<Resources> resources;
  PlayLoadPlanner planner;
  AsmEntry rootEntry;

 private:
  void takePlan() {
    if (m_planTaken) return;
    m_plan = planner.planned();
    m_planTaken = true;
  }

  PlannedTree m_plan;
  bool m_planTaken = false;
  std::unique_ptr<PlayLoadEmitter> m_emitter;
};

/// The pseudo-entry that carries node.
inline AsmEntry carrier(const NodePtr& node, int32_t line = 0, int32_t elementId = -1) {
  AsmEntry entry;
  entry.id = node->id;
  entry.node = node;
  entry.line = line;
  entry.elementId = elementId;
  return entry;
}

/// One line per record: the instruction text without its tab, or "<id>" for a carrier.
inline std::string render(const std::vector<AsmEntry>& records) {
  return listing_text::listingText(records, [](const AsmEntry& entry) -> std::optional<std::string> {
    if (!entry.node) return std::nullopt;
    return "<" + std::to_string(entry.id) + ">";
  });
}

}  // namespace play_load_planner_test_trees
}  // namespace quelmar
