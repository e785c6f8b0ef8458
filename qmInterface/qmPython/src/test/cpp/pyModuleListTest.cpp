// Listing and help from Python: paths and flag words reaching the module listing, the
// argument refusals of the raw methods, and help text on Python's stdout.
#include "pyModuleTestSupport.h"

namespace quelmar {
namespace test {
namespace {

using PyModuleList = PyModuleTest;

// Only the recursive bit changes a module listing, so "/status/resets" (one level
// down) shows whether it reached the module.
const char* const kListHelpers =
    "m = parent.recorder()\n"
    "top = m.listNodes('*')\n"
    "every = m.listNodes('*', recursive=True)\n"
    "def recursive(result):\n"
    "    assert result in (top, every), result\n"
    "    return result == every\n";

// Each case is (positional args, keyword flags, expected recursion). 4294967295 has bit 0 set, so
// it recurses. recursive=False clears a positional 1, and recursive=None counts as false. Keyword
// order and all=True make no difference. np.uint32 is accepted as the positional flag word.
TEST_F(PyModuleList, FlagsFromPositionAndKeywordsReachTheListing) {
  run(kListHelpers);
  run("assert '/status/resets' not in top and '/status/resets' in every, (top, every)\n"
      "assert set(top) < set(every) and every == sorted(every)\n"
      "assert all(isinstance(p, str) and p.startswith('/') for p in every)\n"
      "cases = [((), {}, False), ((1,), {}, True), ((1,), {'recursive': False}, False),\n"
      "         ((), {'all': True}, False), ((), {'recursive': True, 'all': True}, True),\n"
      "         ((), {'all': True, 'recursive': True}, True), ((), {'all': False, 'recursive': 1}, True),\n"
      "         ((4294967295,), {}, True), ((0,), {'settingsonly': True, 'excludevectors': True}, False),\n"
      "         ((np.uint32(1),), {}, True), ((), {'recursive': None}, False)]\n"
      "for args, kwargs, want in cases:\n"
      "    assert recursive(m.listNodes('*', *args, **kwargs)) == want, (args, kwargs)\n");
}

TEST_F(PyModuleList, PathsAreMatchedAsTheModuleDoes) {
  run(kListHelpers);
  run("assert m.listNodes('/label') == ['/label']\n"
      "assert m.listNodes('/LABEL') == []\n"
      "assert m.listNodes('/STATUS/*') == ['/status/resets']\n"
      "named = m.listNodes('testModule/*', recursive=True)\n"
      "assert named == ['testModule' + p for p in every], named\n"
      "assert m.listNodes('/status') == [] and m.listNodes('/status', recursive=True) == ['/status/resets']\n"
      "assert m.listNodes('nothing*') == []\n");
}

// At most path and a flag word may be passed positionally, and extras get a method-specific
// message. The flag word must fit in 32 unsigned bits, so -1 and 2^32 overflow. 'flags' is not
// accepted as a keyword. Calls without a positional path raise IndexError. listNodesJSON refuses
// the recursive, absolute and leaf flags as keywords.
TEST_F(PyModuleList, RawArgumentsAreRefusedWithTheirOwnErrors) {
  run(kListHelpers);
  run("raises(TypeError, 'listNodes() takes from 1 to 2 positional arguments but more were given',\n"
      "       lambda: m.listNodes('*', 0, 0))\n"
      "raises(TypeError, 'listNodesJSON() takes from 1 to 2 positional arguments but more were given',\n"
      "       lambda: m.listNodesJSON('*', 0, 0))\n"
      "e = raises_type(TypeError, lambda: m.listNodes('*', 'x', 0))\n"
      "assert 'positional arguments' not in str(e), str(e)\n"
      "raises_type(OverflowError, lambda: m.listNodes('*', -1))\n"
      "raises_type(OverflowError, lambda: m.listNodes('*', 2**32))\n"
      "raises(TypeError, \"got an unexpected flag 'foo'\", lambda: m.listNodes('*', foo=True))\n"
      "raises(TypeError, \"got an unexpected flag 'flags'\", lambda: m.listNodes('*', flags=1))\n"
      "raises_type(TypeError, lambda: m.listNodes('*', recursive='yes'))\n"
      "raises_type(TypeError, lambda: m.listNodes('*', path='x'))\n"
      "raises_type(TypeError, lambda: m.listNodes())\n"
      "raises_type(IndexError, lambda: m.listNodes(recursive=True))\n"
      "raises_type(IndexError, lambda: m.listNodes(path='*'))\n"
      "raises_type(TypeError, lambda: t.RecorderModule.listNodes(5, '*'))\n"
      "for key in ['recursive', 'absolute', 'leavesonly', 'leafsonly']:\n"
      "    raises(TypeError, \"got an unexpected flag '%s'\" % key, lambda: m.listNodesJSON('*', **{key: True}))\n");
}

// Without any flag, the JSON keys equal the recursive listing, and each entry's 'Node' repeats its
// key. Flags passed to listNodesJSON leave the result unchanged, and an unmatched path yields {}.
TEST_F(PyModuleList, JsonDescribesEveryParameterRecursively) {
  run(kListHelpers);
  run("text = m.listNodesJSON('*')\n"
      "assert isinstance(text, str)\n"
      "described = json.loads(text)\n"
      "assert sorted(described) == every, sorted(described)\n"
      "for path, entry in described.items():\n"
      "    assert entry['Node'] == path and {'Description', 'Properties', 'Type', 'Unit'} <= set(entry), entry\n"
      "assert json.loads(m.listNodesJSON('*', settingsonly=True, all=True)) == described\n"
      "assert json.loads(m.listNodesJSON('*', 0)) == described\n"
      "assert json.loads(m.listNodesJSON('nothing')) == {}\n");
}

// help prints to Python's sys.stdout (here a StringIO) and returns None. A path with no match
// prints the fixed not-found text.
TEST_F(PyModuleList, HelpWritesTheModulesTextToPythonStdout) {
  run("m = parent.recorder()\n"
      "saved = sys.stdout\n"
      "try:\n"
      "    sys.stdout = io.StringIO()\n"
      "    assert m.help() is None\n"
      "    everything = sys.stdout.getvalue()\n"
      "    sys.stdout = io.StringIO()\n"
      "    m.help(path='nothing')\n"
      "    nothing = sys.stdout.getvalue()\n"
      "finally:\n"
      "    sys.stdout = saved\n"
      "assert nothing == '\\nNo corresponding node has been found. \\n\\n', repr(nothing)\n");
  // Fetches the session's own help text for '*' through the wrapper's handle. The printed text
  // must equal it plus one trailing newline.
  const CoreServer::handle_t handle = wrapper<MOD_RECORDER>("m").getHandle();
  const std::string text = parent().session->nodeHelp(handle, "*");
  ASSERT_NE(text.find("/label"), std::string::npos);
  const std::string printed = boost::python::extract<std::string>(ns["everything"]);
  EXPECT_EQ(printed, text + "\n");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
