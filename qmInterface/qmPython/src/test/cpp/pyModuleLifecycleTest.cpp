// Module wrappers from Python: the life of a wrapper (bound, cleared, orphaned), the
// control calls and the shape of the Python classes.
#include "pyModuleTestSupport.h"

namespace quelmar {
namespace test {
namespace {

using PyModuleLifecycle = PyModuleTest;

// Every live wrapper counts in parent.moduleCount(). Deleting the only Python reference clears the
// module in the session, so the count falls back to 0.
TEST_F(PyModuleLifecycle, DroppingTheLastCopyClearsTheModuleOnce) {
  run("m = parent.recorder()\n"
      "assert parent.moduleCount() == 1\n"
      "del m\n"
      "assert parent.moduleCount() == 0\n");
}

// A C++ copy taken from the Python object shares its handle. When that copy leaves scope, the
// module survives, because the Python object still holds it, and execute still works afterwards.
TEST_F(PyModuleLifecycle, ACopyThatGoesWhileAnotherHoldsTheModuleClearsNothing) {
  run("m = parent.recorder()");
  {
    pyModule<MOD_RECORDER> temporary = wrapper<MOD_RECORDER>("m");
    EXPECT_EQ(temporary.getHandle(), wrapper<MOD_RECORDER>("m").getHandle());
  }
  run("assert parent.moduleCount() == 1\n"
      "m.execute()\n");
}

// Clearing through one copy invalidates the handle for all of them. getHandle then throws
// QMException, and Python calls through the original raise RuntimeError with the same 'Illegal
// handle.' text.
TEST_F(PyModuleLifecycle, ClearedThroughAnotherCopyTheSessionNoLongerKnowsTheHandle) {
  run("m = parent.recorder()");
  pyModule<MOD_RECORDER> copy = wrapper<MOD_RECORDER>("m");
  copy.clear();
  expectThrowWith<QMException>([&] { copy.getHandle(); }, "Illegal handle.");
  run("assert parent.moduleCount() == 0\n"
      "raises(RuntimeError, 'Illegal handle.', m.execute)\n"
      "raises(RuntimeError, 'Illegal handle.', lambda: m.set('rate', 1.0))\n"
      "del m\n");  // its clear fails in the session and is dropped
}

// Once the parent is deleted, every member raises RuntimeError with the parent-removed text. set
// with str, bytes, array or list values gives the wording 'Call to children'. Value conversion
// errors such as OverflowError or a bad UTF-8 decode come first, before the parent check.
TEST_F(PyModuleLifecycle, OrphanedWrapperRefusesEveryMemberWithTheParentText) {
  run("m = parent.recorder()\n"
      "del parent\n"
      "calls = [m.execute, m.trigger, m.finished, m.finish, m.progress, m.clear,\n"
      "         lambda: m.read(), lambda: m.get('*'), lambda: m.getInt('rate'),\n"
      "         lambda: m.getDouble('rate'), lambda: m.getString('label'),\n"
      "         lambda: m.getStringUnicode('label'), lambda: m.subscribe('rate'),\n"
      "         lambda: m.unsubscribe('rate'), lambda: m.save('x'), m.help,\n"
      "         lambda: m.listNodes('*'), lambda: m.listNodesJSON('*'),\n"
      "         lambda: m.listNodes(recursive=True),\n"
      "         lambda: m.set('rate', 1.0), lambda: m.set('rate', 1 + 2j),\n"
      "         lambda: m.set('rate', np.longlong(3)), lambda: m.set([]),\n"
      "         lambda: m.set([('rate', 1.0)])]\n"
      "for call in calls:\n"
      "    raises(RuntimeError, 'Main qmPython interface was removed. Calls to children are illegal.', call)\n"
      "for value in ['a', b'a', np.arange(3.0), [1]]:\n"
      "    raises(RuntimeError, 'Main qmPython interface was removed. Call to children are illegal.',\n"
      "           lambda: m.set('label', value))\n"
      "raises_type(OverflowError, lambda: m.set('rate', 10**400))\n"
      "raises_type(UnicodeDecodeError, lambda: m.set('label', b'\\xff'))\n"
      "del m\n");
}

// A second clear returns None without raising, and does not touch another module. After the
// 'other' recorder is created, deleting the cleared wrapper leaves moduleCount at 1. help also
// refuses a cleared wrapper.
TEST_F(PyModuleLifecycle, ClearedWrapperReportsIllegalHandleAndClearsOnlyOnce) {
  run("m = parent.recorder()\n"
      "assert m.clear() is None\n"
      "assert parent.moduleCount() == 0\n"
      "assert m.clear() is None\n"
      "for call in [m.execute, m.progress, m.finished, lambda: m.get('*'), lambda: m.listNodes('*'),\n"
      "             lambda: m.set('rate', 1.0), lambda: m.set([('rate', 1.0)]), m.help]:\n"
      "    raises(RuntimeError, 'Illegal handle.', call)\n"
      "# The vector value is converted before the handle is read.\n"
      "raises(RuntimeError, 'Illegal type', lambda: m.set('rate', [1]))\n"
      "other = parent.recorder()\n"
      "del m\n"
      "assert parent.moduleCount() == 1\n");
}

// progress is a one-element float64 array within [0, 1]. execute makes finished False until finish
// is called. save and subscribe accept their keyword names.
TEST_F(PyModuleLifecycle, ControlCallsReachTheModule) {
  run("m = parent.recorder()\n"
      "assert m.finished() is True\n"
      "p = m.progress()\n"
      "assert isinstance(p, np.ndarray) and p.shape == (1,) and p.dtype == np.float64, p\n"
      "assert 0.0 <= p[0] <= 1.0\n"
      "assert m.execute() is None\n"
      "assert m.finished() is False\n"
      "assert m.trigger() is None\n"
      "assert m.finish() is None\n"
      "assert m.finished() is True\n"
      "assert m.save(filename='run') is None\n"
      "assert m.subscribe(path='rate') is None and m.unsubscribe('rate') is None\n");
  // Reaches the TestModuleImpl behind m's handle to check on the C++ side that its resetCount is
  // at least 1 after these calls.
  TestModuleImpl& module = parent().module(wrapper<MOD_RECORDER>("m").getHandle());
  EXPECT_GE(module.resetCount(), 1);
}

// finished() is polled because execution completes asynchronously. The loop waits at most 5
// seconds, and after three passes progress must be exactly 1.0.
TEST_F(PyModuleLifecycle, ProgressReportsTheModulesFraction) {
  run("m = parent.recorder()\n"
      "m.set('passes', 3)\n"
      "m.execute()\n"
      "deadline = time.time() + 5\n"
      "while not m.finished() and time.time() < deadline:\n"
      "    time.sleep(0.005)\n"
      "assert m.finished()\n"
      "assert m.progress()[0] == 1.0, m.progress()\n");
}

// Calling a module class directly raises RuntimeError and creates no module. Seven of the eleven
// classes expose read. PrecompensationAdvisorModule has only the eleven parameter and listing
// members, so progress and clear are missing attributes.
TEST_F(PyModuleLifecycle, ClassesHaveNoConstructorAndOnlyTheirMembers) {
  run("raises_type(RuntimeError, t.RecorderModule)\n"
      "assert parent.moduleCount() == 0\n"
      "with_read = {n for n in ['RecorderModule', 'SweeperModule', 'ZoomFFTModule', 'DeviceSettingsModule',\n"
      "             'PidAdvisorModule', 'PrecompensationAdvisorModule', 'AwgModule', 'ImpedanceModule',\n"
      "             'MultiDeviceSyncModule', 'ScopeModule', 'DataAcquisitionModule']\n"
      "             if hasattr(getattr(t, n), 'read')}\n"
      "assert with_read == {'RecorderModule', 'SweeperModule', 'ZoomFFTModule', 'DeviceSettingsModule',\n"
      "                     'PidAdvisorModule', 'ScopeModule', 'DataAcquisitionModule'}, with_read\n"
      "members = {n for n in dir(t.PrecompensationAdvisorModule) if not n.startswith('_')}\n"
      "assert members == {'get', 'getInt', 'getDouble', 'getString', 'getStringUnicode', 'set',\n"
      "                   'subscribe', 'unsubscribe', 'help', 'listNodes', 'listNodesJSON'}, members\n"
      "p = parent.precompensation()\n"
      "raises_type(AttributeError, lambda: p.progress)\n"
      "raises_type(AttributeError, lambda: p.clear)\n"
      "raises_type(AttributeError, lambda: parent.awg().read)\n"
      "assert parent.moduleCount() == 1\n"  // the awg wrapper of the line before is gone
      "del p\n"
      "assert parent.moduleCount() == 0\n");
}

// The save keyword depends on the class: path for AwgModule, filename for RecorderModule. Using
// the other class's keyword raises TypeError.
TEST_F(PyModuleLifecycle, SaveTakesTheKeywordOfItsClass) {
  run("a = parent.awg()\n"
      "assert a.save(path='x') is None\n"
      "raises_type(TypeError, lambda: a.save(filename='x'))\n"
      "r = parent.recorder()\n"
      "assert r.save(filename='x') is None\n"
      "raises_type(TypeError, lambda: r.save(path='x'))\n");
}

// Each listing method carries only its own docstring. The JSON variant's docstring does not
// contain the recursive option text.
TEST_F(PyModuleLifecycle, ListingMethodsCarryOnlyTheirOwnDocstrings) {
  // Boost.Python puts one line break before a docstring shown without signatures.
  run("doc = t.RecorderModule.listNodes.__doc__.lstrip('\\n')\n"
      "assert doc.startswith('listNodes( self, (str)path [, (int)flags], **opts) -> list :\\n'), doc\n"
      "assert doc.endswith('    excludevectors: Exclude vector nodes (default: False).'), doc\n"
      "doc = t.ScopeModule.listNodesJSON.__doc__.lstrip('\\n')\n"
      "assert doc.startswith('listNodesJSON( self, (str)path [, (int)flags], **opts) -> str :\\n'), doc\n"
      "assert 'recursive: Returns' not in doc, doc\n");
}

// all and none are both 0, and leavesonly and leafsonly are both 4. excludevectors and recursive
// are also reachable as attributes of the module t itself.
TEST_F(PyModuleLifecycle, ListEnumValuesAreAlsoModuleAttributes) {
  run("E = t.qmListEnum\n"
      "assert E.all == E.none == 0 and E.leavesonly == E.leafsonly == 4\n"
      "assert t.excludevectors == 0x1000000 and t.recursive == E.recursive == 1\n"
      "assert [int(getattr(E, n)) for n in ['absolute', 'settingsonly', 'streamingonly', 'subscribedonly',\n"
      "        'basechannel', 'getonly', 'excludestreaming']] == [2, 8, 0x10, 0x20, 0x40, 0x80, 0x100000]\n"
      "assert E.__doc__.startswith('Enumeration for listNodes\\n    qmPython.qmListEnum.all -> 0x00\\n'\n"
      "                            '        The default flag'), E.__doc__\n");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
