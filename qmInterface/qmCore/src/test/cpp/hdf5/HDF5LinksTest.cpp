// Whole-path existence tests and groups, checked with h5py.
#include "HDF5Links.h"

#include "HDF5DataSet.h"
#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5TestSupport.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace test {
namespace {

// One path to test and whether the whole path is expected to exist.
struct LinkCase {
  const char* path;
  bool exists;
};

TEST(HDF5Links, WholePathTestGivesFalseForAnyMissingElementWithoutPrinting) {
  HDF5File file = openHDF5File(h5Path("links"));
  hdf5CreateGroup(file, "/a/b");
  hdf5CreateGroup(file, "/c");
  // The set is created without a write, so the link exists before any data does.
  HDF5DataSet::createFixed(file, "/a/b/data", hdf5TypeOf<double>(), {2});
  // The root, the empty path and the relative "a/b" resolve; missing first, middle or last
  // elements, a path through a data set, and b under the wrong parent do not.
  const LinkCase cases[] = {
      {"/", true},         {"", true},           {"/a", true},           {"/a/b", true},
      {"/a/b/data", true}, {"a/b", true},        {"/c", true},           {"/x", false},
      {"/x/y/z", false},   {"/a/x/data", false}, {"/a/b/data/x", false}, {"/c/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Starting from the opposite of the expected value makes a call that never assigns fail the
    // check.
    bool exists = !c.exists;
    // A missing path must give false without HDF5 printing its error stack.
    EXPECT_EQ(stderrOf([&] { exists = hdf5LinkExists(file, c.path); }), "");
    EXPECT_EQ(exists, c.exists);
  }
}

TEST(HDF5Links, TestWithoutAnOpenFileRaisesGroupException) {
  const HDF5File none;
  // With no file open, the file name in the message is empty.
  expectThrowWith<HDF5GroupException>([&] { hdf5LinkExists(none, "/a"); },
                                      "Unable to test the root group of file \nHDF5 error stack:");
}

TEST(HDF5Links, GroupIsCreatedWithItsMissingParents) {
  const std::string path = h5Path("groups");
  {
    HDF5File file = openHDF5File(path);
    // One call creates five levels of groups.
    hdf5CreateGroup(file, "/000/dev1/demods/0/sample");
    // Only demods/1 is new; the existing prefix is reused.
    hdf5CreateGroup(file, "/000/dev1/demods/1");
    // Creating a group that exists throws instead of passing silently, and adds nothing.
    expectThrowWith<HDF5GroupException>([&] { hdf5CreateGroup(file, "/000/dev1"); },
                                        "Unable to create the group /000/dev1 in " + path + "\nHDF5 error stack:");
  }
  const H5pyResult read =
      runH5py(path, "for p in ['/', '/000', '/000/dev1', '/000/dev1/demods', '/000/dev1/demods/0/sample']:\n"
                    "    show(p)\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // The root lists only '000', so the refused create added no link.
  EXPECT_EQ(read.lines, (std::vector<std::string>{"/ group ['000']", "/000 group ['dev1']", "/000/dev1 group ['demods']",
                                                  "/000/dev1/demods group ['0', '1']",
                                                  "/000/dev1/demods/0/sample group []"}));
}

TEST(HDF5Links, OpeningAGroupThatIsMissingOrNotAGroupRaisesGroupException) {
  const std::string path = h5Path("open_group");
  HDF5File file = openHDF5File(path);
  hdf5CreateGroup(file, "/g");
  HDF5DataSet::createFixed(file, "/g/data", hdf5TypeOf<float>(), {1});
  EXPECT_TRUE(hdf5OpenGroup(file, "/g").valid());
  // A missing top-level group, a missing middle element, and a path that exists but is a data set.
  for (const std::string missing : {"/nope", "/g/nope/deeper", "/g/data"}) {
    SCOPED_TRACE(missing);
    const CapturedFailure failure = failureOf<HDF5GroupException>([&] { hdf5OpenGroup(file, missing); });
    ASSERT_TRUE(failure.thrown);
    EXPECT_EQ(failure.message.rfind("Unable to open the group " + missing + " in " + path + "\nHDF5 error stack:\n", 0),
              0u)
        << failure.message;
    EXPECT_NE(failure.message.find("H5Gopen2()"), std::string::npos) << failure.message;
    EXPECT_EQ(failure.printed, "");
  }
}

TEST(HDF5Links, DeletedDataSetPathCanBeCreatedAgainWithAnotherShape) {
  const std::string path = h5Path("delete_link");
  {
    HDF5File file = openHDF5File(path);
    HDF5DataSet::createFixed(file, "/g/data", hdf5TypeOf<double>(), {2}).write(std::vector<double>{1, 2});
    // Only the last link is removed; the group /g stays.
    hdf5DeleteLink(file, "/g/data");
    EXPECT_FALSE(hdf5LinkExists(file, "/g/data"));
    EXPECT_TRUE(hdf5LinkExists(file, "/g"));
    // The freed path takes a set of another shape.
    HDF5DataSet::createFixed(file, "/g/data", hdf5TypeOf<double>(), {3}).write(std::vector<double>{4, 5, 6});
    // Removing a missing link throws a group exception without printing.
    const CapturedFailure failure = failureOf<HDF5GroupException>([&] { hdf5DeleteLink(file, "/g/missing"); });
    ASSERT_TRUE(failure.thrown);
    EXPECT_EQ(failure.message.rfind("Unable to remove the link /g/missing in " + path, 0), 0u) << failure.message;
    EXPECT_EQ(failure.printed, "");
  }
  const H5pyResult read = runH5py(path, "show('/g/data')\n");
  ASSERT_EQ(read.status, 0) << read.output;
  // h5py sees only the second set and its three values.
  EXPECT_EQ(read.lines, std::vector<std::string>{"/g/data <f8 (3,) (3,) None [4.0, 5.0, 6.0]"});
}

}  // namespace
}  // namespace test
}  // namespace quelmar
