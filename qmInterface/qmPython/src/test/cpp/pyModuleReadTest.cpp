// Reads from Python: read and get as flat and nested dicts, and the typed getters.
#include "pyModuleTestSupport.h"

namespace quelmar {
namespace test {
namespace {

using PyModuleRead = PyModuleTest;

// The flat form keys parameters by absolute '/' paths, while the nested form splits paths into
// dicts. A positional flag of None, 0 or False gives nested, and 1 or True gives flat. Every read
// uses a fresh recorder wrapper.
TEST_F(PyModuleRead, ReadReturnsNestedOrFlatDicts) {
  run("m = parent.recorder()\n"
      "nested = m.read()\n"
      "assert isinstance(nested, dict) and 'rate' in nested and 'resets' in nested['status'], nested.keys()\n"
      "flat = parent.recorder().read(flat=True)\n"
      "assert '/rate' in flat and '/status/resets' in flat, flat.keys()\n"
      "assert all(key.startswith('/') for key in flat), flat.keys()\n"
      "for flag, is_flat in [(None, False), (0, False), (1, True), (True, True), (False, False)]:\n"
      "    result = parent.recorder().read(flag)\n"
      "    assert ('/rate' in result) == is_flat and ('rate' in result) != is_flat, (flag, result.keys())\n");
}

// A bare name, a 'testModule/'-prefixed path and a nested path all select the same parameters. A
// path with no match gives {} in both forms.
TEST_F(PyModuleRead, GetSelectsParametersByPath) {
  run("m = parent.recorder()\n"
      "everything = m.get('*', flat=True)\n"
      "assert {'/rate', '/label', '/passes', '/status/resets', '/vector'} <= set(everything), everything.keys()\n"
      "assert all(key.startswith('/') for key in everything)\n"
      "assert list(m.get('rate', flat=True)) == ['/rate']\n"
      "assert list(m.get('testModule/rate', True)) == ['/rate']\n"
      "nested = m.get('status/resets')\n"
      "assert list(nested) == ['status'] and list(nested['status']) == ['resets'], nested\n"
      "assert m.get('nothing/here') == {} and m.get('nothing/here', flat=True) == {}\n"
      "assert m.get('*', flat=True).keys() == everything.keys()\n");
}

// getInt truncates 2.7 to 2, and getDouble widens the integer 12 to a float. Reading the string
// parameter as a number, or the number as a string, raises the session's message as spelled. A
// wildcard path makes getInt fail with an error that quotes the path.
TEST_F(PyModuleRead, TypedGettersConvertBetweenNumbers) {
  run("m = parent.recorder()\n"
      "m.set('rate', 2.7)\n"
      "m.set('passes', 12)\n"
      "assert m.getInt('rate') == 2 and type(m.getInt('rate')) is int\n"
      "assert m.getDouble('passes') == 12.0 and type(m.getDouble('passes')) is float\n"
      "assert m.getInt('status/resets') == 0 and type(m.getInt('status/resets')) is int\n"
      "assert m.getDouble('rate') == 2.7\n"
      "raises(RuntimeError, 'Illegal data type during processsing of get command.', lambda: m.getInt('label'))\n"
      "raises(RuntimeError, 'Illegal data type during processsing of get command.', lambda: m.getString('rate'))\n"
      "e = raises_type(RuntimeError, lambda: m.getInt('*'))\n"
      "assert \"'*'\" in str(e), str(e)\n");
}

// Valid UTF-8, including a character outside the BMP, passes through both getters unchanged.
TEST_F(PyModuleRead, StringGettersDecodeTheModulesBytes) {
  run("m = parent.recorder()\n"
      "m.set('label', '')\n"
      "assert m.getString('label') == '' and m.getStringUnicode('label') == ''\n"
      "m.set('label', 'gr\\xfc\\xdfe \\U0001F600')\n"
      "assert m.getString('label') == m.getStringUnicode('label') == 'gr\\xfc\\xdfe \\U0001F600'\n");
  const CoreServer::handle_t handle = wrapper<MOD_RECORDER>("m").getHandle();
  // Writes bytes that are not valid UTF-8 straight into the session, since any str set from Python
  // would encode validly. getString then replaces the bad byte with U+FFFD, while getStringUnicode
  // raises.
  parent().session->set(handle, "label", std::string("ab\xff"));
  run("assert m.getString('label') == 'ab\\ufffd', m.getString('label')\n"
      "raises_type(UnicodeDecodeError, lambda: m.getStringUnicode('label'))\n");
}

// Boost.Python's argument matching refuses these calls: no path, an int path, or a str flat flag.
// The path and flat keywords are accepted.
TEST_F(PyModuleRead, ArgumentsThatDoNotFitAreRefusedBeforeTheCall) {
  run("m = parent.recorder()\n"
      "raises_type(TypeError, lambda: m.get())\n"
      "raises_type(TypeError, lambda: m.get(5))\n"
      "raises_type(TypeError, lambda: m.read('yes'))\n"
      "assert m.get(path='rate', flat=True).keys() == {'/rate'}\n");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
