/*
 * Holds the docstrings that the registrations of qmDAQServer and qmDiscovery pass to Boost.Python,
 * each as a constant C string defined once here. Argument descriptions used by several methods are
 * preprocessor string literals, and the compiler joins them to the neighbouring literals, so each
 * shared line is written once and every constant is still a single literal. Several texts state
 * defaults and flag values that the registrations set separately, such as logOn's style 2,
 * getList's flags 8 and record's flags 1; changing one side leaves the other stale. The line
 * breaks and four-space indents are part of the text that Python's help shows.
 */
#include "ServerRegistryDocs.h"

namespace quelmar {
namespace python {
namespace docs {

// Begins with a newline and has none at the end, so it goes straight after a summary sentence that
// does not end in one, as in the single-value getters' texts.
#define QM_PATH_ENTRY "\n    path: Path string of the node."
// Unlike the path entry, this starts indented with no newline and ends with one. It must follow a
// line that has already ended, such as "Positional arguments:", and the next entry can follow it
// directly.
#define QM_LIST_PATH_ENTRY                                                  \
  "    path: Path for which the nodes should be listed. The path may\n"     \
  "          contain wildcards so that the returned nodes do not\n"         \
  "          necessarily have to have the same parents.\n"
// Starts with a newline and ends without one, so it can close a deprecated factory's text whose
// last sentence has no line break.
#define QM_DEPRECATED_TIMEOUT_ENTRY                                          \
  "\n    timeout_ms: Timeout in [ms]. Recommended value is 500ms.\n"        \
  "                DEPRECATED, ignored"

// These four texts are attached by registerDiscoveryClass to the qmDiscovery class and its
// methods; the device strings in them are examples only.
const char* const kDiscoveryClass = "Class to find devices and get their connectivity properties.";
const char* const kDiscoveryFindAll = "Return a list of all discoverable devices.\n";
const char* const kDiscoveryFind =
    "Return the device id for a given device address.\n    dev: Device address string e.g. VRZ-DEV2000.";
const char* const kDiscoveryGet =
    "Return the device properties for a given device id.\n    dev: Device id string e.g. DEV2000.";
const char* const kDiscoverySetDebugLevel = "Set debug level.\n    severity: debug level.";

// The class text is also all that the no-argument constructor shows. The two constructor texts
// differ only in the api_level line that the three-argument form adds.
const char* const kServerClass = "Class to connect with a Quelmar data server.";
const char* const kServerInitHostPort =
    "Connect to the server by using host address and port number.\n"
    "    host: Host string e.g. '127.0.0.1' for localhost.\n"
    "    port: Port number e.g. 8004 for the qmDataServer.";
const char* const kServerInitHostPortLevel =
    "Connect to the server by using host address and port number.\n"
    "    host: Host string e.g. '127.0.0.1' for localhost.\n"
    "    port: Port number e.g. 8004 for the qmDataServer.\n"
    "    api_level: API level number.";

// Severity numbers run from 0 to 6, the same scale that the writeDebugLog text gives.
const char* const kSetDebugLevel =
    "Enables debug log and sets the debug level.\n"
    "    severity: Debug level (trace:0, info:1, debug:2, warning:3, error:4,\n"
    "              fatal:5, status:6).";
const char* const kGetDebugLogpath =
    "Returns the path where logfiles are stored. Note, it will return\n"
    "the empty string if logging has not been enabled via setDebugLevel().\n";
const char* const kWriteDebugLog =
    "Outputs message to the debug log (if enabled).\n"
    "    severity: Severity (trace:0, info:1, debug:2, warning:3, error:4,\n"
    "              fatal:5, status:6).\n"
    "    message: Message to output to the log.";
// Each log flag is one bit, so several are combined by OR; for example SET_DOUBLE with GET_DOUBLE
// is 0x00000101, and LOG_ALL sets all 32 bits. Style 2 is marked as the default, which matches the
// default that defineSessionMethods registers for logOn's style.
const char* const kLogOn =
    "Enables logging of commands sent to a server.\n"
    "    flags: Flags (LOG_NONE:             0x00000000\n"
    "                  LOG_SET_DOUBLE:       0x00000001\n"
    "                  LOG_SET_INT:          0x00000002\n"
    "                  LOG_SET_BYTE:         0x00000004\n"
    "                  LOG_SET_STRING:       0x00000008\n"
    "                  LOG_SYNC_SET_DOUBLE:  0x00000010\n"
    "                  LOG_SYNC_SET_INT:     0x00000020\n"
    "                  LOG_SYNC_SET_BYTE:    0x00000040\n"
    "                  LOG_SYNC_SET_STRING:  0x00000080\n"
    "                  LOG_GET_DOUBLE:       0x00000100\n"
    "                  LOG_GET_INT:          0x00000200\n"
    "                  LOG_GET_BYTE:         0x00000400\n"
    "                  LOG_GET_STRING:       0x00000800\n"
    "                  LOG_GET_DEMOD:        0x00001000\n"
    "                  LOG_GET_DIO:          0x00002000\n"
    "                  LOG_GET_AUXIN:        0x00004000\n"
    "                  LOG_GET_COMPLEX:      0x00008000\n"
    "                  LOG_LISTNODES:        0x00010000\n"
    "                  LOG_SUBSCRIBE:        0x00020000\n"
    "                  LOG_UNSUBSCRIBE:      0x00040000\n"
    "                  LOG_GET_AS_EVENT:     0x00080000\n"
    "                  LOG_UPDATE:           0x00100000\n"
    "                  LOG_POLL_EVENT:       0x00200000\n"
    "                  LOG_POLL:             0x00400000\n"
    "                  LOG_ALL:              0xffffffff)\n"
    "    filename: Log file name.\n"
    "    style: Log style (LOG_STYLE_TELNET: 0, LOG_STYLE_MATLAB: 1,\n"
    "           LOG_STYLE_PYTHON: 2 (default)).";
const char* const kLogOff = "Disables logging of commands sent to a server.";
const char* const kVersion = "Get version string of the Python interface of Quelmar.";
const char* const kRevision = "Get the revision number of the Python interface of Quelmar.";

// Starts with the call's form written out, because listNodes is registered through raw_function
// with no keyword list. The keyword options listed below reach the member in the raw keyword dict,
// not as matched parameters.
const char* const kListNodes =
    "listNodes( (qmDAQServer)self, (str)path [, (int)flags], **opts) -> list :\n"
    "This function returns a list of node names found at the specified path.\n"
    "Positional arguments:\n" QM_LIST_PATH_ENTRY
    "    flags: Flags specifying how the selected nodes are listed\n"
    "           (see qmPython.qmListEnum). Flags can also specified by\n"
    "           the keyword arguments below.\n"
    "\n"
    "Keyword arguments:\n"
    "    all: Return all nodes (resets flags if set to True).\n"
    "    recursive: Returns the nodes recursively (default: False)\n"
    "    absolute: Returns absolute paths (default: True)\n"
    "    leavesonly: Returns only nodes that are leaves, which means they\n"
    "                are at the outermost level of the tree (default: False).\n"
    "    settingsonly: Returns only nodes which are marked as setting\n"
    "                  (default: False).\n"
    "    streamingonly: Returns only streaming nodes (default: False).\n"
    "    subscribedonly: Returns only subscribed nodes (default: False).\n"
    "    basechannelonly: Return only one instance of a node in case of multiple\n"
    "                     channels (default: False).\n"
    "    excludestreaming: Exclude streaming nodes (default: False).\n"
    "    excludevectors: Exclude vector nodes (default: False).";
// Same layout as the listNodes text. The recursive, absolute and leavesonly options are left out
// of the keyword list because this text says they are enforced.
const char* const kListNodesJSON =
    "listNodesJSON( (qmDAQServer)self, (str)path [, (int)flags], **opts) -> str :\n"
    "Returns a list of nodes with description found at the specified path.\n"
    "Only VRZ and LQ devices support this functionality.\n"
    "Positional arguments:\n" QM_LIST_PATH_ENTRY
    "    flags: Flags specifying how the selected nodes are listed\n"
    "           (see qmPython.qmListEnum). Flags can also specified by\n"
    "           the keyword arguments below. They are the same as for\n"
    "           listNodes(), except that recursive, absolute, and leavesonly\n"
    "           are enforced.\n"
    "\n"
    "Keyword arguments:\n"
    "    all: Return all nodes (resets flags if set to True).\n"
    "    settingsonly: Returns only nodes which are marked as setting\n"
    "                  (default: False).\n"
    "    streamingonly: Returns only streaming nodes (default: False).\n"
    "    subscribedonly: Returns only subscribed nodes (default: False).\n"
    "    basechannelonly: Return only one instance of a node in case of multiple\n"
    "                     channels (default: False).\n"
    "    excludestreaming: Exclude streaming nodes (default: False).\n"
    "    excludevectors: Exclude vector nodes (default: False).";
// Reuses the listing path entry, with its wildcard note, after a line that already ends in a
// newline.
const char* const kHelp =
    "Returns a well-formatted description of a node. Only VRZ and LQ devices\n"
    "support this functionality.\n" QM_LIST_PATH_ENTRY;

// The single-value getters put the path entry right after their sentence, and its leading newline
// starts it on a line of its own.
const char* const kGetDouble = "Get a double value from the specified node." QM_PATH_ENTRY;
const char* const kGetComplex = "Get a complex double value from the specified node." QM_PATH_ENTRY;
const char* const kGetInt = "Get a integer value from the specified node." QM_PATH_ENTRY;
const char* const kGetByte = "Get a byte array (string) value from the specified node." QM_PATH_ENTRY;
const char* const kGetString = "Get a string value from the specified node." QM_PATH_ENTRY;
const char* const kGetStringUnicode =
    "Get a unicode string value from the specified node.\n"
    "The returned string is unicode encoded.\n"
    "Only relevant for Python versions older than V3.0.\n"
    "For Python versions 3.0 and later, getString can be used instead." QM_PATH_ENTRY;

// Like the path entry, this opens with a newline. It also says a list of paths is accepted, and
// subscribe and unsubscribe share it.
#define QM_SUBSCRIBE_PATH_ENTRY                                      \
  "\n    path: Path string of the node. Use wild card to\n"         \
  "          select all. Alternatively also a list of path\n"       \
  "          strings can be specified."
const char* const kSubscribe =
    "Subscribe to one or several nodes. Fetch data with the poll\n"
    "command. In order to avoid fetching old data that is still in the\n"
    "buffer execute a flush command before subscribing to data streams." QM_SUBSCRIBE_PATH_ENTRY;
const char* const kUnsubscribe =
    "Unsubscribe data streams. Use this command after recording to avoid\n"
    "buffer overflows that may increase the latency of other command." QM_SUBSCRIBE_PATH_ENTRY;
// Written out in full rather than built from the path entries, because it adds the limit on
// wildcards and streaming nodes.
const char* const kGetAsEvent =
    "Trigger an event on the specified node. The node data is returned by a\n"
    "subsequent poll command.\n"
    "    path: Path string of the node. Note: Wildcards and paths\n"
    "          referring to streaming nodes are not permitted.\n"
    "    value: Value of the node.";

// Has no summary line, only the two argument lines, and defineWriteMethods gives it to both the
// synchronous and the plain setters. The two spaces after "path:" line it up with "value:".
const char* const kPathValue = "    path:  Path string of the node.\n    value: Value of the node.";
// Used by the asynchronous setters: the warning line comes before the same two argument lines as
// kPathValue.
const char* const kAsyncSet =
    "Use with care: returns immediately, any errors silently ignored.\n"
    "    path:  Path string of the node.\n    value: Value of the node.";
// Only argument lines, for setVector; the value may be an array of one of the listed element types
// or a string.
const char* const kSetVector =
    "    path: Path string of the node.\n"
    "    value: Vector ((u)int8, (u)int16, (u)int32, (u)int64, float, double)\n"
    "           or string to write.";
// setDeprecated and set share the items line. Only set's text says that more than one pair is
// written in a transaction.
const char* const kSetDeprecated = "Set multiple nodes.\n    items: A list of path/value pairs.";
const char* const kSet =
    "Set multiple nodes. A transaction is used if more than a single\n"
    "path/value pair is specified.\n"
    "    items: A list of path/value pairs.";

// Gives the call's form because get is registered raw. The text describes both a positional flat_
// and a keyword flat, with the keyword taking over, and states that settingsonly defaults to True.
const char* const kGet =
    "get( (qmDAQServer)self, (str)paths [, (bool)flat_ [, (int)flags]], \n"
    " *, (bool)flat=False, (bool)all=False, (bool)settingsonly=True, **kwargs)\n"
    " -> dict :\n"
    "Return a dict with all nodes from the specified sub-tree.\n"
    "Note: Flags are ignored for a path that specifies one or more leaf nodes.\n"
    "      Specifying flags, either as positional or keyword argument is\n"
    "      mandatory if an empty set would be returned given the\n"
    "      default flags (settingsonly).\n"
    "      High-speed streaming nodes (e.g. /devN/demods/0/sample) are\n"
    "      never returned.\n"
    "Positional arguments:\n"
    "    paths: Path string of the node. Multiple paths can be specified\n"
    "           as a comma-separated list. Wild cards are supported to\n"
    "           select multiple matching nodes.\n"
    "    flat_: Specify which type of data structure to return.\n"
    "           Superseded by the keyword argument flat.\n"
    "    flags: Flags specifying how the selected nodes are listed\n"
    "           (see quelmar.qmListEnum). Flags given as keyword\n"
    "           arguments take precedence.\n"
    "\n"
    "Keyword arguments:\n"
    "    flat: Specify which type of data structure to return.\n"
    "          Return data either as a flat dict (True) or as a nested\n"
    "          dict tree (False, default).\n"
    "    all: Return all nodes, is evaluated first and resets the\n"
    "         flags if set to True (default: False).\n"
    "    settingsonly: Return only settings nodes (default: True).\n"
    "\n"
    "Moreover, all flags supported by listNodes() can be used.";
// Lists 0x08 as the default flags, the value 8 that defineTreeAndStreamMethods registers for
// getList's flags. 0x00 selects all nodes.
const char* const kGetList =
    "DEPRECATED: superseded by get(...).\n"
    "Return a list with all nodes from the specified sub-tree.\n"
    "    path: Path string of the node. Use wild card to\n"
    "          select all.\n"
    "    flags: Specify which type of nodes to include in the result.\n"
    "           Allowed:\n"
    "           QM_LIST_NODES_SETTINGSONLY = 0x08 (default)\n"
    "           QM_LIST_NODES_ALL = 0x00 (all nodes)";

const char* const kFlush =
    "Flush all data in the socket connection and API buffers.\n"
    "Call this function before a subscribe with subsequent poll\n"
    "to get rid of old streaming data that might still be in\n"
    "the buffers.";
const char* const kEchoDevice =
    "Sends an echo command to a device and blocks until\n"
    "answer is received. This is useful to flush all\n"
    "buffers between API and device to enforce that further\n"
    "code is only executed after the device executed a previous command.\n"
    "    dev: Device string e.g. 'dev100'.";
// Describes sync as covering what syncSet, flush and echoDevice otherwise do; those methods keep
// their own texts above.
const char* const kSync =
    "Synchronize all data path. Ensures that get and poll\n"
    "commands return data which was recorded after the\n"
    "setting changes in front of the sync command. This\n"
    "sync command replaces the functionality of all syncSet,\n"
    "flush, and echoDevice commands.";
const char* const kGetSample =
    "Returns a single demodulator sample (including DIO and AuxIn). For more\n"
    "efficient data recording use subscribe and poll methods.\n"
    "    path: Path string";
const char* const kGetDIO = "Returns a single DIO sample.\n    path: Path string";
const char* const kGetAuxInSample =
    "Returns a single auxin sample. The auxin data is averaged in contrast to\n"
    "the auxin data embedded in the demodulator sample.\n"
    "    path: Path string";

// Ends with a newline so it can sit inside a longer text: it is last in pollEvent's text and is
// followed by the flags entry in poll's text.
#define QM_TIMEOUT_ENTRY "    timeout_ms: Poll timeout in [ms]. Recommended value is 500ms.\n"
const char* const kPollEvent =
    "Return the value changes that occurred in one single subscribed node.\n"
    "This is a low-level function to obtain a single event from the data\n"
    "server connection. To get all data waiting in the buffers, this command\n"
    "should be executed continuously until an empty dict is returned.\n"
    "The poll() function is better suited in many cases, as it returns\n"
    "the data accumulated over some time period.\n" QM_TIMEOUT_ENTRY;
// The poll flags are bits. THROW acts only together with DETECT, so 0x0004 | 0x0008 = 0x000C is
// the value that throws on detected loss. The stated defaults, flags 0 and flat False, match the
// defaults defineTreeAndStreamMethods registers.
const char* const kPoll =
    "Continuously check for value changes (by calling pollEvent) in all\n"
    "subscribed nodes for the specified duration and return the data. If\n"
    "no value change occurs in subscribed nodes before duration + timeout,\n"
    "poll returns no data. This function call is blocking (it is\n"
    "synchronous). However, since all value changes are returned since\n"
    "either subscribing to the node or the last poll (assuming no buffer\n"
    "overflow has occurred on the Data Server), no data will be lost\n"
    "between subsequent poll commands. The recording time is\n"
    "specified in seconds, the timeout in milliseconds. The time to\n"
    "wait before the first data arrive is not added to the recording\n"
    "time.\n"
    "Poll returns a dict tree containing the recorded data (see `flat`).\n"
    "    recording_time_s: Recording time in [s]. The function will block\n"
    "                      during that time.\n" QM_TIMEOUT_ENTRY
    "    flags: Poll flags.\n"
    "           DEFAULT = 0x0000: Default.\n"
    "           FILL    = 0x0001: Fill holes.\n"
    "           THROW   = 0x0004: Throw EOFError exception if sample\n"
    "                             loss is detected (only possible in\n"
    "                             combination with DETECT).\n"
    "           DETECT  = 0x0008: Detect data loss holes.\n"
    "    flat: Specify which type of data structure to return.\n"
    "          Return data either as a flat dict (True) or as a nested\n"
    "          dict tree (False). Default = False.";

const char* const kGetConnectionAPILevel = "Returns qmAPI level used for the active connection.";
const char* const kUpdate =
    "Check if additional devices are attached. This function is not needed\n"
    "for servers running under windows as devices will be detected\n"
    "automatically.";
// params is documented as optional, which matches the empty-string default in the connectDevice
// registration.
const char* const kConnectDevice =
    "Connect with the data server to a specified device over the specified\n"
    "interface. The device must be visible to the server. If the device is\n"
    "already connected the call will be ignored. The function will block\n"
    "until the device is connected and the device is ready to use. This\n"
    "method is useful for VRZ devices offering several communication\n"
    "interfaces.\n"
    "    dev: Device serial.\n"
    "    interface: Device interface.\n"
    "    params: Optional interface parameters string.";
const char* const kDisconnectDevice =
    "Disconnect a device on the data server. This function will return\n"
    "immediately. The disconnection of the device may not yet finished.\n"
    "    dev: Device serial string of device to disconnect.";
const char* const kGetLastError = "Return the last error message of the API.";
const char* const kSetLastError = "Update the last error message with the given error string.\n    error: Error string.";

// Text of the plain record factory. The deprecated record text below is written in full and does
// not include it.
const char* const kRecord =
    "Create a recording class. This will start a thread for asynchronous\n"
    "recording.";
// Documents the old record form. FILL = 0x0001 is the value 1 that defineFactories registers as
// the default flags; FILL with ALIGN would be 0x0003.
const char* const kRecordDeprecated =
    "DEPRECATED, use record() without arguments.\n"
    "    duration_s: Maximum recording time for single triggers in [s].\n"
    "                DEPRECATED, set 'buffersize' param instead.\n"
    "    timeout_ms: Timeout in [ms]. Recommended value is 500ms.\n"
    "                DEPRECATED, ignored.\n"
    "    flags: Record flags.\n"
    "           DEPRECATED, set 'flags' param instead.\n"
    "           FILL  = 0x0001 : Fill holes.\n"
    "           ALIGN = 0x0002 : Align data that contains a\n"
    "                            timestamp.\n"
    "           THROW = 0x0004 : Throw EOFError exception if\n"
    "                            sample loss is detected.\n"
    "           DETECT = 0x0008: Detect data loss holes.\n";
const char* const kSweep =
    "Create a sweeper class. This will start a thread for asynchronous\n"
    "sweeping.";
// Repeats the plain sweep text in full rather than reusing kSweep, then appends the
// ignored-timeout entry.
const char* const kSweepDeprecated =
    "DEPRECATED, use sweep() without arguments.\n"
    "Create a sweeper class. This will start a thread for asynchronous\n"
    "sweeping." QM_DEPRECATED_TIMEOUT_ENTRY;
const char* const kProgramRT =
    "Program RT.\n"
    "    dev: Device identifier e.g. 'dev99'.\n"
    "    filename: File name of the RT program.";
// The three factory texts are macros, not constants, so the plain and the deprecated constant can
// each be built from the same literal at compile time.
#define QM_ZOOMFFT_TEXT \
  "Create a ZoomFFTModule class. This will start a thread for running an\nasynchronous ZoomFFTModule."
#define QM_DEVICESETTINGS_TEXT                                                      \
  "Create a DeviceSettingsModule class. This will start a thread for running\n" \
  "an asynchronous DeviceSettingsModule."
#define QM_PIDADVISOR_TEXT \
  "Create a PidAdvisorModule class. This will start a thread for running an\nasynchronous PidAdvisorModule."
const char* const kZoomFFT = QM_ZOOMFFT_TEXT;
// The DEPRECATED line comes first, then the shared text, then the timeout entry, which opens with
// its own newline because the shared text ends without one.
const char* const kZoomFFTDeprecated =
    "DEPRECATED, use zoomFFT() without arguments.\n" QM_ZOOMFFT_TEXT QM_DEPRECATED_TIMEOUT_ENTRY;
const char* const kDeviceSettings = QM_DEVICESETTINGS_TEXT;
const char* const kDeviceSettingsDeprecated =
    "DEPRECATED, use deviceSettings() without arguments.\n" QM_DEVICESETTINGS_TEXT QM_DEPRECATED_TIMEOUT_ENTRY;
const char* const kPidAdvisor = QM_PIDADVISOR_TEXT;
const char* const kPidAdvisorDeprecated =
    "DEPRECATED, use pidAdvisor() without arguments.\n" QM_PIDADVISOR_TEXT QM_DEPRECATED_TIMEOUT_ENTRY;
// These module texts, down to the end of the namespace, have no deprecated counterpart in this
// file.
const char* const kPrecompensationAdvisor =
    "Create a PrecompensationAdvisor class. This will start a thread for running an\n"
    "asynchronous Precempensation Advisor Module.";
const char* const kAwgModule =
    "Create a AwgModule class. This will start a thread for running an\n"
    "asynchronous AwgModule.";
const char* const kImpedanceModule =
    "Create a ImpedanceModule class. This will start a thread for\n"
    "running an asynchronous ImpedanceModule.";
const char* const kMultiDeviceSyncModule =
    "Create a MultiDeviceSyncModule class. This will start a thread for\n"
    "running an asynchronous MultiDeviceSync module.";
const char* const kScopeModule =
    "Create a ScopeModule class. This will start a thread for running an\n"
    "asynchronous ScopeModule";
const char* const kDataAcquisitionModule =
    "Create a DataAcquisitionModule class. This will start a thread for\n"
    "running an asynchronous Data Acquisition Module.";

}  // namespace docs
}  // namespace python
}  // namespace quelmar
