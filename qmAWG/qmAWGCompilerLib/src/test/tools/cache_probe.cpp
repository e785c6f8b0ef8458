// Answers requests on stdin with the waveform cache's placements on stdout, one line each,
// so a Python model of the placement rules can follow random allocation sequences.
// The probe holds one cache and one waveform per name; requests (numbers in decimal):
//   new <memory> <granularity> <fixed 0|1>     a fresh, empty cache
//   alloc <name> <size> <divisor> <whole 0|1>  Cache::allocate
//   block <name> <size> <split 0|1>            Cache::allocateBlock
//   play <position> <length> <mode>            Cache::play of a pointer to that block
//   playnull                                   Cache::play of an empty pointer
//   reuse <position> <length> <name>           Cache::reuse
//   contains <position> <length> <name>        Cache::contains, answered 0 or 1
//   pin <name> <0|1>                           sets the waveform's pinned flag
//   list                                       the recorded blocks in order
// Answers: "ok" with the placed block as "<position> <length> <toggleMask> <pieceCount>",
// the answer of contains, or the list as "<position>:<length>:<state>:<name>" entries
// ("-" when empty); "error cache <what>" for a CacheException; "error bad_request
// <reason>" for a request the probe cannot read. Neither ends the probe.
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "Cache.h"
#include "ProbeText.h"
#include "Wavetable.h"

namespace cacheProbe {

using namespace quelmar::probe_text;

using quelmar::Cache;
using quelmar::Waveform;

struct Session {
  std::unique_ptr<Cache> cache;
  std::map<std::string, std::shared_ptr<Waveform>> waves;

  std::shared_ptr<Waveform> wave(const std::string& name) {
    auto& slot = waves[name];
    if (!slot) {
      slot = std::make_shared<Waveform>();
      slot->name = name;
    }
    return slot;
  }
};

uint32_t number(std::istringstream& tokens) {
  std::string text;
  if (!(tokens >> text)) throw BadRequest("missing number");
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    throw BadRequest("not a number: " + text);
  }
  if (used != text.size() || value > UINT32_MAX || text[0] == '-') throw BadRequest("bad number: " + text);
  return static_cast<uint32_t>(value);
}

std::string word(std::istringstream& tokens) {
  std::string text;
  if (!(tokens >> text)) throw BadRequest("missing name");
  return text;
}

std::string placed(const Cache::Pointer::Ptr_t& p) {
  return "ok " + std::to_string(p->position) + " " + std::to_string(p->length) + " " + std::to_string(p->toggleMask) +
         " " + std::to_string(p->pieceCount);
}

Cache::Pointer::Ptr_t blockOf(uint32_t position, uint32_t length, std::shared_ptr<Waveform> wave) {
  auto pointer = std::make_shared<Cache::Pointer>();
  pointer->position = position;
  pointer->length = length;
  pointer->waveform = std::move(wave);
  return pointer;
}

std::string answer(Session& session, const std::string& line) {
  std::istringstream tokens(line);
  const std::string operation = word(tokens);
  std::string result;
  if (operation == "new") {
    const uint32_t memory = number(tokens);
    const uint32_t granularity = number(tokens);
    const bool fixed = number(tokens) != 0;
    session.cache = std::make_unique<Cache>(memory, granularity, fixed);
    session.waves.clear();
    result = "ok";
  } else {
    if (!session.cache) throw BadRequest("no cache yet");
    Cache& cache = *session.cache;
    if (operation == "alloc") {
      const auto wave = session.wave(word(tokens));
      const uint32_t size = number(tokens);
      const uint32_t divisor = number(tokens);
      result = placed(cache.allocate(wave, size, divisor, number(tokens) != 0));
    } else if (operation == "block") {
      const auto wave = session.wave(word(tokens));
      const uint32_t size = number(tokens);
      result = placed(cache.allocateBlock(wave, size, number(tokens) != 0));
    } else if (operation == "play") {
      const uint32_t position = number(tokens);
      const uint32_t length = number(tokens);
      cache.play(blockOf(position, length, nullptr), static_cast<int>(number(tokens)));
      result = "ok";
    } else if (operation == "playnull") {
      cache.play(nullptr, 3);
      result = "ok";
    } else if (operation == "reuse" || operation == "contains") {
      const uint32_t position = number(tokens);
      const uint32_t length = number(tokens);
      const auto pointer = blockOf(position, length, session.wave(word(tokens)));
      if (operation == "reuse") {
        cache.reuse(pointer);
        result = "ok";
      } else {
        result = cache.contains(pointer) ? "ok 1" : "ok 0";
      }
    } else if (operation == "pin") {
      const auto wave = session.wave(word(tokens));
      wave->pinned = number(tokens) != 0;
      result = "ok";
    } else if (operation == "list") {
      result = "ok";
      for (const auto& p : cache.getPointers()) {
        result += " " + std::to_string(p->position) + ":" + std::to_string(p->length) + ":" +
                  std::to_string(static_cast<uint32_t>(p->state)) + ":" + (p->waveform ? p->waveform->name : "-");
      }
      if (cache.getPointers().empty()) result += " -";
    } else {
      throw BadRequest("unknown operation " + operation);
    }
  }
  requireEnd(tokens);
  return result;
}

std::string answerOrError(Session& session, const std::string& line) {
  try {
    return answer(session, line);
  } catch (const BadRequest& e) {
    return std::string("error bad_request ") + e.what();
  } catch (const quelmar::CacheException& e) {
    return std::string("error cache ") + e.what();
  }
}

}  // namespace cacheProbe

int main() {
  cacheProbe::Session session;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << cacheProbe::answerOrError(session, line) << std::endl;
  }
  return 0;
}
