// Two threads writing two files at once: HDF5 is a thread-safe build here, and the
// layer's error silencing and captured error stacks belong to the calling thread.
#include "HDF5DataSet.h"
#include "HDF5Dump.h"
#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"
#include "HDF5TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <thread>

namespace quelmar {
namespace test {
namespace {

constexpr int kRounds = 200;
constexpr int kValuesPerRound = 10;

/// Appends kRounds blocks to one extendible set, dumps one set per 20 rounds and, each
/// round, fails to open a group whose name is the thread's own; returns what went wrong.
std::string writeOneFile(const std::string& path, const std::string& tag) {
  try {
    HDF5File file = openHDF5File(path);
    HDF5DataSet values = HDF5DataSet::createExtendible(file, "/" + tag + "/values", hdf5TypeOf<double>(), 0, 100);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<double> block;
      for (int i = 0; i < kValuesPerRound; ++i) block.push_back(round * kValuesPerRound + i);
      values.append(block);
      if (round % 20 == 0) hdf5DumpCreate(file, "/" + tag + "/dump" + std::to_string(round), std::vector<int32_t>{round});
      const std::string missing = "/" + tag + "/missing" + std::to_string(round);
      try {
        hdf5OpenGroup(file, missing);
        return "opened " + missing;
      } catch (const HDF5GroupException& e) {
        const std::string message = e.what();
        if (message.rfind("Unable to open the group " + missing + " in " + path + "\nHDF5 error stack:\n", 0) != 0)
          return "unexpected message: " + message;
      }
    }
    file.close();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(HDF5Threads, TwoThreadsWriteTwoFilesAtOnce) {
  const std::array<std::string, 2> tags = {"left", "right"};
  std::array<std::string, 2> paths;
  std::array<std::string, 2> errors;
  std::array<std::thread, 2> threads;
  for (std::size_t t = 0; t < 2; ++t) paths[t] = h5Path("thread_" + tags[t]);
  testing::internal::CaptureStderr();
  for (std::size_t t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] { errors[t] = writeOneFile(paths[t], tags[t]); });
  for (auto& thread : threads) thread.join();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(printed.empty()) << printed.substr(0, 2000);
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(tags[t]);
    EXPECT_EQ(errors[t], "");
    const H5pyResult read = runH5py(
        paths[t], "v = f['/" + tags[t] + "/values']\n"
                  "print(v.shape, v.maxshape, v.chunks, np.array_equal(v[()], np.arange(" +
                      std::to_string(kRounds * kValuesPerRound) + ", dtype='f8')))\n"
                  "print(sorted(k for k in f['/" + tags[t] + "'] if k.startswith('dump')))\n"
                  "print(list(f.keys()))\n");
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.lines, (std::vector<std::string>{
                              "(2000,) (None,) (100,) True",
                              "['dump0', 'dump100', 'dump120', 'dump140', 'dump160', 'dump180', 'dump20', 'dump40', "
                              "'dump60', 'dump80']",
                              "['" + tags[t] + "']"}));
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
