// Scalar text and double attributes on the root group and on groups, checked with h5py.
#include "HDF5Attributes.h"

#include "HDF5Exception.h"
#include "HDF5File.h"
#include "HDF5Links.h"
#include "HDF5TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace quelmar {
namespace test {
namespace {

TEST(HDF5Attributes, ScalarTextAndDoubleAttributesReadBackInH5py) {
  // The writes happen inside a block, so the file handle's life ends before h5py opens the file.
  const std::string path = h5Path("attributes");
  {
    HDF5File file = openHDF5File(path);
    // The attribute is checked to be absent before it is created, so the later true result comes
    // from the creation.
    EXPECT_FALSE(hdf5AttributeExists(file.id(), "author"));
    hdf5CreateStringAttribute(file.id(), "author", "file created by Solvane, Quelmar");
    hdf5CreateStringAttribute(file.id(), "file creation date", "Mon Dec 14 08:00:00 2026");
    // The empty text must still be stored and must read back as an empty string.
    hdf5CreateStringAttribute(file.id(), "devicetype", "");
    // The text is given as escaped bytes and must come back byte for byte as UTF-8.
    hdf5CreateStringAttribute(file.id(), "unit", "\xc2\xb5s");
    EXPECT_TRUE(hdf5AttributeExists(file.id(), "author"));
    hdf5CreateGroup(file, "/000/dev1/demods/0/sample");
    const HDF5Group group = hdf5OpenGroup(file, "/000/dev1/demods/0/sample");
    hdf5CreateStringAttribute(group.get(), "nodetype", "qmDemodSample");
    // The script's == comparison prints True only if 1 / 60e6 survives the round trip bit for bit.
    hdf5CreateDoubleAttribute(group.get(), "timebase", 1.0 / 60e6);
    EXPECT_TRUE(hdf5AttributeExists(group.get(), "timebase"));
    // Attributes belong to the object they were made on, so the root's author does not show on the
    // group.
    EXPECT_FALSE(hdf5AttributeExists(group.get(), "author"));
  }
  // For each attribute the script prints its storage kind (variable-length with its encoding,
  // fixed-length, or a numpy dtype string), its shape, its Python type and its value. Root
  // attributes are sorted by name, which fixes the order of the expected lines.
  const H5pyResult read = runH5py(
      path,
      "def attr(o, k):\n"
      "    a = o.attrs.get_id(k)\n"
      "    s = h5py.check_string_dtype(a.dtype)\n"
      "    kind = a.dtype.str if s is None else 'vlen-str:' + s.encoding if s.length is None else 'fixed-str'\n"
      "    v = o.attrs[k]\n"
      "    print(repr(k), kind, a.shape, type(v).__name__, repr(v))\n"
      "for k in sorted(f.attrs):\n"
      "    attr(f, k)\n"
      "g = f['/000/dev1/demods/0/sample']\n"
      "attr(g, 'nodetype')\n"
      "attr(g, 'timebase')\n"
      "print(g.attrs['timebase'] == 1.0 / 60e6)\n");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.lines,
            (std::vector<std::string>{"'author' vlen-str:utf-8 () str 'file created by Solvane, Quelmar'",
                                      "'devicetype' vlen-str:utf-8 () str ''",
                                      "'file creation date' vlen-str:utf-8 () str 'Mon Dec 14 08:00:00 2026'",
                                      "'unit' vlen-str:utf-8 () str '\xc2\xb5s'",
                                      "'nodetype' vlen-str:utf-8 () str 'qmDemodSample'",
                                      "'timebase' <f8 () float64 1.6666666666666667e-08", "True"}));
}

TEST(HDF5Attributes, FailuresRaiseAttributeExceptionWithoutPrinting) {
  const std::string path = h5Path("attribute_failures");
  HDF5File file = openHDF5File(path);
  hdf5CreateDoubleAttribute(file.id(), "timebase", 2.0);
  // Each case makes a call that must fail, and its message must start with the layer's text,
  // followed by HDF5's error stack whose first frame names the failing HDF5 call.
  const struct {
    const char* name;
    std::function<void()> call;
    std::string messageStart;
  } cases[] = {
      {"text over an existing attribute", [&] { hdf5CreateStringAttribute(file.id(), "timebase", "x"); },
       "Unable to create the attribute timebase\nHDF5 error stack:\n  #000 H5Acreate2()"},
      {"double over an existing attribute", [&] { hdf5CreateDoubleAttribute(file.id(), "timebase", 3.0); },
       "Unable to create the attribute timebase\nHDF5 error stack:\n  #000 H5Acreate2()"},
      {"test on no object", [&] { hdf5AttributeExists(-1, "timebase"); },
       "Unable to test for the attribute timebase\nHDF5 error stack:\n  #000 H5Aexists()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturedFailure failure = failureOf<HDF5AttributeException>(c.call);
    ASSERT_TRUE(failure.thrown);
    // rfind(prefix, 0) == 0 is a starts-with test; the rest of the stack is not compared.
    EXPECT_EQ(failure.message.rfind(c.messageStart, 0), 0u) << failure.message;
    // Nothing may be printed while the call fails; the stack must reach the caller only inside the
    // exception message.
    EXPECT_EQ(failure.printed, "");
  }
}

}  // namespace
}  // namespace test
}  // namespace quelmar
