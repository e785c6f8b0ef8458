"""Import of the extension: attributes, numpy check, class registry and docstrings."""

import os
import subprocess

import pytest

PYTHON = "/usr/bin/python3"


def run_python(code):
    env = dict(os.environ)
    return subprocess.run([PYTHON, "-B", "-c", code], env=env, capture_output=True, text=True, timeout=60)


def test_module_attributes(qm):
    assert qm.__version__ == "19.05.64471"
    assert qm.__doc__ == "Quelmar Solvane Python API Driver."
    assert qm.qmDAQServer.__doc__.startswith("Class to connect with a Quelmar data server.")
    assert qm.qmDiscovery.__doc__.startswith("Class to find devices and get their connectivity properties.")


def test_import_without_numpy_fails_with_the_message():
    # numpy set to None in sys.modules makes every import of it fail.
    result = run_python(
        "import sys\n"
        "sys.modules['numpy'] = None\n"
        "try:\n"
        "    import qmPython\n"
        "except ImportError as e:\n"
        "    print('IMPORTERROR', e)\n"
        "else:\n"
        "    print('IMPORTED')\n")
    assert "IMPORTERROR Failed to import numpy. Is it installed?" in result.stdout
    assert "numpy.core.multiarray failed to import" in result.stderr


def test_client_kind_and_registration_survive_a_second_import():
    result = run_python(
        "import sys, qmPython\n"
        "first = qmPython.qmDAQServer\n"
        "del sys.modules['qmPython']\n"
        "import qmPython\n"
        "print(qmPython.__version__, hasattr(qmPython, 'qmDiscovery'))\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["19.05.64471", "True"]


# Docstrings that are fixed as a whole: the generated signature comes first, then the text.
WHOLE_DOCSTRINGS = [
    ("qmDiscovery", "findAll", "Return a list of all discoverable devices.\n"),
    ("qmDiscovery", "find",
     "Return the device id for a given device address.\n    dev: Device address string e.g. VRZ-DEV2000."),
    ("qmDiscovery", "get",
     "Return the device properties for a given device id.\n    dev: Device id string e.g. DEV2000."),
    ("qmDiscovery", "setDebugLevel", "Set debug level.\n    severity: debug level."),
    ("qmDAQServer", "logOff", "Disables logging of commands sent to a server."),
    ("qmDAQServer", "version", "Get version string of the Python interface of Quelmar."),
    ("qmDAQServer", "getDouble", "Get a double value from the specified node.\n    path: Path string of the node."),
    ("qmDAQServer", "setDouble", "    path:  Path string of the node.\n    value: Value of the node."),
    ("qmDAQServer", "set", "Set multiple nodes. A transaction is used if more than a single\n"
                           "path/value pair is specified.\n    items: A list of path/value pairs."),
    ("qmDAQServer", "getDIO", "Returns a single DIO sample.\n    path: Path string"),
    ("qmDAQServer", "getLastError", "Return the last error message of the API."),
    ("qmDAQServer", "scopeModule", "Create a ScopeModule class. This will start a thread for running an\n"
                                   "asynchronous ScopeModule"),
]


@pytest.mark.parametrize("cls,method,text", WHOLE_DOCSTRINGS, ids=[c + "." + m for c, m, _ in WHOLE_DOCSTRINGS])
def test_docstrings_hold_the_signature_and_the_text(qm, cls, method, text):
    lines = getattr(getattr(qm, cls), method).__doc__.splitlines()
    assert lines[1].startswith(method + "(")  # the generated Python signature
    # The binding indents the user text by four blanks under the signature.
    body = "\n".join(line[4:] for line in lines[2:])
    assert body.rstrip("\n") == text.rstrip("\n")


def test_connect_has_only_its_signature(qm):
    lines = [line for line in qm.qmDAQServer.connect.__doc__.splitlines() if line.strip()]
    assert len(lines) == 1 and lines[0].strip().startswith("connect(")


def test_raw_methods_start_with_their_own_signature_line(qm):
    line = "listNodes( (qmDAQServer)self, (str)path [, (int)flags], **opts) -> list :"
    assert line in qm.qmDAQServer.listNodes.__doc__
    assert "get( (qmDAQServer)self, (str)paths [, (bool)flat_ [, (int)flags]], \n" in qm.qmDAQServer.get.__doc__


# Keyword names (after self) and defaults as the generated signatures show them.
SIGNATURES = [
    ("logOn", ["flags", "filename", "style=2"]),
    ("poll", ["recording_time_s", "timeout_ms", "flags=0", "flat=False"]),
    ("getList", ["path", "flags=8"]),
    ("connectDevice", ["dev", "interface", "params=''"]),
    ("writeDebugLog", ["severity", "message"]),
    ("pollEvent", ["timeout_ms"]),
]


@pytest.mark.parametrize("method,keywords", SIGNATURES, ids=[m for m, _ in SIGNATURES])
def test_keywords_and_defaults(qm, method, keywords):
    signature = getattr(qm.qmDAQServer, method).__doc__.splitlines()[1]
    for keyword in keywords:
        name, _, default = keyword.partition("=")
        assert ")" + name in signature.replace(" ", "")
        if default:
            assert name + "=" + default in signature.replace(" ", "")
