// Compilations on different threads share nothing: each image is byte for byte the image
// of the same compilation run alone. Run under the thread checker as well.
#include "AWGCompiler.h"

#include "AWGCompilerConfig.h"
#include "Constants.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quelmar {
namespace parallelCompileTest {

namespace fs = std::filesystem;

std::string corpusProgram(const std::string& name) {
  return test_folders::readFile((fs::path(QM_SEQUENCER_CORPUS) / name).string());
}

/// A program that draws registers, labels, records, report elements and random samples
/// all the way through, long enough for two compilations to overlap.
std::string longProgram(int blocks) {
  std::string text = "var n = 0;\nwave r = randomUniform(512, 0.5);\n";
  for (int i = 0; i < blocks; ++i) {
    const std::string k = std::to_string(i);
    text += "if (getUserReg(" + std::to_string(i % 8) + ") == " + k + ") {\n  n = n + " + k +
            ";\n  playWave(r);\n} else {\n  setDIO(n);\n}\nrepeat (" + std::to_string(2 + i % 5) +
            ") { wait(" + k + "); }\n";
  }
  return text + "waitWave();\n";
}

struct Job {
  std::string name;
  DeviceType type;
  std::string program;
  std::string imagePath;
};

/// Compiles the program and returns its image's bytes.
std::string compileToImage(const Job& job) {
  const AWGCompilerConfig config = moduleCompilerConfig(job.type);
  AWGCompiler facade(config);
  try {
    facade.compileString(job.program);
  } catch (const std::exception&) {
    ADD_FAILURE() << job.name << ": " << facade.getMessageText();
    throw;
  }
  facade.writeElf(job.imagePath);
  return test_folders::readFile(job.imagePath);
}

TEST(ParallelCompile, TwoCompilationsAtOnceGiveTheImagesOfEachAlone) {
  // The same path for a program's image alone and in parallel: the image names its file.
  std::vector<Job> jobs = {
      {"noise", DeviceType::VRZ, corpusProgram("noise_and_chirps.seq"), ""},
      {"long", DeviceType::TORVA, longProgram(300), ""},
      {"rabi", DeviceType::TORVA, corpusProgram("rabi_sweep.seq"), ""},
      {"long-vrz", DeviceType::VRZ, longProgram(55), ""},
  };
  for (Job& job : jobs) {
    ASSERT_FALSE(job.program.empty()) << job.name;
    job.imagePath = (fs::path(test_folders::freshFolder("parallel-compile", job.name)) / "image.elf").string();
  }
  std::vector<std::string> alone;
  for (const Job& job : jobs) {
    alone.push_back(compileToImage(job));
    ASSERT_GT(alone.back().size(), 0u) << job.name;
  }
  // Pairs of a short and a long program, and two long ones, each pair started together.
  const std::vector<std::pair<std::size_t, std::size_t>> pairs = {{0, 1}, {2, 3}, {1, 3}, {0, 2}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(jobs[pair.first].name + " beside " + jobs[pair.second].name);
    std::atomic<int> ready{0};
    std::string first;
    std::string second;
    auto run = [&ready](const Job& job, std::string& image) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      image = compileToImage(job);
    };
    std::thread a(run, std::cref(jobs[pair.first]), std::ref(first));
    std::thread b(run, std::cref(jobs[pair.second]), std::ref(second));
    a.join();
    b.join();
    EXPECT_TRUE(first == alone[pair.first]) << jobs[pair.first].name << " differs from its image alone";
    EXPECT_TRUE(second == alone[pair.second]) << jobs[pair.second].name << " differs from its image alone";
  }
}

}  // namespace parallelCompileTest
}  // namespace quelmar
