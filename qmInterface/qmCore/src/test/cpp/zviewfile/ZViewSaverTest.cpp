// The ZView node writer: which nodes of a tree give files, their names and blocks, the
// sub-folder and template side effects, replacing on a reused series index, and a data
// file that cannot be opened.
#include "LogCapture.h"
#include "QMException.h"
#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "ValueNodes.h"
#include "ZViewFile.h"
#include "ZViewSaver.h"
#include "ZViewTestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using Names = std::vector<std::string>;
using test::impedanceSample;
using test::listFolder;
using test::readFile;

std::shared_ptr<qmData<CoreSweeperWave>> sweeperNode(const std::vector<std::vector<CoreSweeperWave>>& chunks) {
  return test::makeNode<CoreSweeperWave>(chunks);
}

CoreSweeperWave wave(std::initializer_list<double> frequencies) {
  std::vector<test::SweepPoint> points;
  uint64_t tick = 1000;
  for (const double f : frequencies) points.push_back({f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, tick += 10});
  return test::impedanceWave(points);
}

class ZViewSaverTest : public test::ZViewTest {
 protected:
  void SetUp() override {
    // A short template keeps the expected files readable.
    writeTemplate("Points ${numpoints}\n${counter} ${frequency} ${time_sec}\n");
  }
};

TEST_F(ZViewSaverTest, SweeperAndImpedanceNodesGiveOneFileEachInPathOrder) {
  const std::string folder = test::freshFolder("zv");
  auto sweeps = sweeperNode({{wave({1, 2}), wave({3})}, {}, {wave({4})}});
  sweeps->setTimeBase(0.1);
  auto impedance =
      test::makeNode<CoreImpedanceSample>({{impedanceSample(500, 10, 0, 0, 0, 0), impedanceSample(520, 11, 0, 0, 0, 0)},
                                           {},
                                           {impedanceSample(540, 12, 0, 0, 0, 0)}});
  impedance->setTimeBase(0.5);
  const CoreNodeTree tree = {{"/dev1/sweeps/0/sample", sweeps},
                             {"/dev1/imps/0/sample", impedance},
                             {"/dev1/demods/0/sample", test::makeNode<qmDemodSample>({{qmDemodSample{}}})},
                             {"/dev1/d", test::makeNode<CoreDouble>({{{1, 1.5}}})}};
  ZViewSaver saver(folder, "run", 4);
  saver.write(tree);
  EXPECT_EQ(saver.files().size(), 4u);
  // Read while the saver still holds its files: complete content shows each node's file
  // was closed when its node was done.
  const std::string series = folder + "/run_004";
  EXPECT_EQ(listFolder(series), (Names{"dev1_imps_0_sample_00000.txt", "dev1_sweeps_0_sample_00000.txt"}));
  EXPECT_EQ(readFile(series + "/dev1_sweeps_0_sample_00000.txt"),
            "Points 2\n0 1.000000000000e+00 0.000000e+00\n1 2.000000000000e+00 1.000000e+00\n"
            "Points 1\n0 3.000000000000e+00 0.000000e+00\n"
            "Points 1\n0 4.000000000000e+00 0.000000e+00\n");
  EXPECT_EQ(readFile(series + "/dev1_imps_0_sample_00000.txt"),
            "Points 0\n0 1.000000e+01 0.000000e+00\n1 1.100000e+01 1.000000e+01\n2 1.200000e+01 2.000000e+01\n");
}

TEST_F(ZViewSaverTest, NodesThatWriteNothing) {
  const std::string folder = test::freshFolder("zv");
  boost::filesystem::remove(templatePath());
  ZViewSaver(folder, "run", 0).write(CoreNodeTree{});
  EXPECT_FALSE(boost::filesystem::exists(templatePath()));  // an empty tree touches nothing
  EXPECT_EQ(listFolder(folder), Names{});

  // Other node kinds: no folder, no file, but the template is made for every path.
  const CoreNodeTree demods = {{"/dev1/demods/0/sample", test::makeNode<qmDemodSample>({{qmDemodSample{}}})},
                               {"/dev1/demods/1/sample", test::makeNode<qmDemodSample>({{}})}};
  ZViewSaver(folder, "run", 0).write(demods);
  EXPECT_EQ(listFolder(folder), Names{});
  EXPECT_TRUE(boost::filesystem::exists(templatePath()));

  // A sweeper node whose chunks are all empty: the folder, no file.
  const CoreNodeTree empty = {{"/dev1/sweeps/0/sample", sweeperNode({{}, {}})}};
  ZViewSaver(folder, "run", 1).write(empty);
  EXPECT_EQ(listFolder(folder), Names{"run_001"});
  EXPECT_EQ(listFolder(folder + "/run_001"), Names{});
}

TEST_F(ZViewSaverTest, SaveThatReusesTheSeriesIndexReplacesTheFile) {
  const std::string folder = test::freshFolder("zv");
  const CoreNodeTree first = {{"/dev1/sweeps/0/sample", sweeperNode({{wave({1, 2, 3})}})}};
  const CoreNodeTree second = {{"/dev1/sweeps/0/sample", sweeperNode({{wave({4})}})}};
  ZViewSaver(folder, "run_autosave", 2).write(first);
  ZViewSaver(folder, "run_autosave", 2).write(second);
  EXPECT_EQ(readFile(folder + "/run_autosave_002/dev1_sweeps_0_sample_00000.txt"),
            "Points 1\n0 4.000000000000e+00 0.000000e+00\n");
}

TEST_F(ZViewSaverTest, DataFileThatCannotBeOpenedThrowsWithItsPathAndStopsTheSave) {
  const std::string folder = test::freshFolder("zv");
  const std::string blocked = folder + "/run_000/dev1_imps_0_sample_00000.txt";
  boost::filesystem::create_directories(blocked);  // a folder where the file belongs
  const CoreNodeTree tree = {
      {"/dev1/imps/0/sample", test::makeNode<CoreImpedanceSample>({{impedanceSample(1, 1, 0, 0, 0, 0)}})},
      {"/dev1/sweeps/0/sample", sweeperNode({{wave({1})}})}};
  ZViewSaver saver(folder, "run", 0);
  test::expectThrowWith<QMIOException>([&] { saver.write(tree); }, "Could not write '" + blocked + "': Is a directory");
  // The node after the failed one is not written.
  EXPECT_EQ(listFolder(folder + "/run_000"), Names{"dev1_imps_0_sample_00000.txt"});
}

TEST_F(ZViewSaverTest, FailedWritesAreReportedNotSwallowed) {
  if (!boost::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fail the writes";
  const std::string folder = test::freshFolder("zv");
  const std::string series = folder + "/run_000";
  boost::filesystem::create_directories(series);
  // Writes into these data files fail as on a full disk.
  boost::filesystem::create_symlink("/dev/full", series + "/dev1_sweeps_0_sample_00000.txt");
  boost::filesystem::create_symlink("/dev/full", series + "/dev1_imps_0_sample_00000.txt");

  // Sweeper rows have no other file to go to: the save fails with the file's path.
  const CoreNodeTree sweeps = {{"/dev1/sweeps/0/sample", sweeperNode({{wave({1, 2})}})}};
  test::expectThrowWith<QMIOException>(
      [&] { ZViewSaver(folder, "run", 0).write(sweeps); },
      "Could not write '" + series + "/dev1_sweeps_0_sample_00000.txt': No space left on device");

  // Impedance rows end the save at the first failed write too (here when the stream's
  // buffer first overflows), rather than going on in a file after a gap.
  std::vector<CoreImpedanceSample> samples;
  for (uint64_t i = 0; i < 2000; ++i) samples.push_back(impedanceSample(500 + i, 10, 0, 0, 0, 0));
  const CoreNodeTree imps = {{"/dev1/imps/0/sample", test::makeNode<CoreImpedanceSample>({samples})}};
  test::expectThrowWith<QMIOException>(
      [&] { ZViewSaver(folder, "run", 0).write(imps); },
      "Could not write '" + series + "/dev1_imps_0_sample_00000.txt': No space left on device");
  EXPECT_EQ(test::listFolder(series), (Names{"dev1_imps_0_sample_00000.txt", "dev1_sweeps_0_sample_00000.txt"}));
}

TEST_F(ZViewSaverTest, NodePathsCannotLeadOutOfTheSeriesFolder) {
  const std::string folder = test::freshFolder("zv");
  const CoreNodeTree tree = {{"/../../&#46;&#46;&#47;x/sweeps", sweeperNode({{wave({1})}})}};
  ZViewSaver saver(folder, "run", 0);
  saver.write(tree);
  EXPECT_EQ(listFolder(folder), Names{"run_000"});
  const Names written = listFolder(folder + "/run_000");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].find('/'), std::string::npos);
  EXPECT_EQ(saver.files().count("/../../&#46;&#46;&#47;x/sweeps"), 1u);  // the key is the path unchanged
}

}  // namespace
}  // namespace quelmar
