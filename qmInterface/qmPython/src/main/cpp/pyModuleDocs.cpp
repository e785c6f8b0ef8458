/*
 * Holds the docstrings of the module classes. Each module kind has one ModuleClassDocs row, which
 * is found by kind. The texts shared by every class are declared in the header. Repeated wording
 * is built with string-literal macros that concatenate at compile time. A static_assert ties the
 * row count to the number of module kinds.
 */
#include "pyModuleDocs.h"

#include "QMException.h"
#include "ServerRegistryDocs.h"

#include <iterator>
#include <string>

namespace quelmar {
namespace python {

namespace {

// This is the closing path entry of the subscribe and unsubscribe texts. It starts with a newline,
// so literal concatenation can put it right after a summary sentence.
#define QM_PATH_ENTRY_WILDCARD                          \
  "\n    path: Path string of the node. Use wild card to" \
  "\n          select all. Alternatively also a list of path" \
  "\n          strings can be specified."

// This get text is used by every row except the scope module. It differs from kGetScopeDoc only in
// saying 'wild card' where the scope text says 'a wildcard'.
const char* const kGetFirstDoc =
    "Return a dict with all nodes from the specified sub-tree.\n"
    "    path: Path string of the node. Use wild card to\n"
    "          select all.\n"
    "    flat: Specify which type of data structure to return.\n"
    "          Return data either as a flat dict (True) or as a nested\n"
    "          dict tree (False). Default = False.";
const char* const kGetScopeDoc =
    "Return a dict with all nodes from the specified sub-tree.\n"
    "    path: Path string of the node. Use a wildcard to\n"
    "          select all.\n"
    "    flat: Specify which type of data structure to return.\n"
    "          Return data either as a flat dict (True) or as a nested\n"
    "          dict tree (False). Default = False.";
// The recorder, sweeper and data acquisition rows use this getStringUnicode text. The other rows
// take kStringUnicodeSecondDoc, which adds a line about the returned encoding.
const char* const kStringUnicodeFirstDoc =
    "Return the unicode encoded string value for the specified path.\n"
    "Only relevant for Python versions older than V3.0.\n"
    "For Python versions 3.0 and later, getString can be used instead.\n"
    "    path: Path string of the node.";
const char* const kStringUnicodeSecondDoc =
    "Get a unicode string value from the specified node.\n"
    "The returned string is unicode encoded.\n"
    "Only relevant for Python versions older than V3.0.\n"
    "For Python versions 3.0 and later, getString can be used instead.\n"
    "    path: Path string of the node.";
// The manual-trigger text goes to the recorder, sweeper, zoom FFT and data acquisition rows. The
// not-applicable text fills the trigger entry of the command-style rows: device settings, PID
// advisor, AWG, impedance, multi-device sync and scope.
const char* const kTriggerManualDoc = "Execute a manual trigger.";
const char* const kNotApplicableDoc = "Not applicable to this module.";
const char* const kCommandFinishedDoc = "Check if the command execution has finished. Returns True if finished.";
// The measurement-style rows use this text, with its line break before '0 and 1'. The
// command-style rows use kProgressCommandDoc, which is one line. The device settings row writes
// its own two-line command form.
const char* const kProgressMeasurementDoc =
    "Reports the progress of the measurement with a number between\n0 and 1.";
const char* const kProgressCommandDoc = "Reports the progress of the command with a number between 0 and 1.";
// These short texts have no path entry. They are used by the PID advisor and precompensation
// advisor rows.
const char* const kSubscribeShortDoc = "Subscribe to one or several nodes.";
const char* const kUnsubscribeShortDoc = "Unsubscribe from one or several nodes.";
// A filename entry with a leading newline, in the same form as the entry written out in the save
// texts of the rows.
const char* const kFilenameEntry = "\n    filename: File name string (without extension).";

// Wraps a subscribe text around the process name, which appears twice. For example,
// QM_SUBSCRIBE_DOC("sweep") gives 'After subscription the sweep', a line break, 'process can be
// started...', then 'During the', a line break, and 'sweep process paths...', followed by the
// wildcard path entry. The argument must be a string literal, or the concatenation will not
// compile.
#define QM_SUBSCRIBE_DOC(process)                                                              \
  "Subscribe to one or several nodes. After subscription the " process "\n"                    \
  "process can be started with the 'execute' command. During the\n" process                   \
  " process paths can not be subscribed or unsubscribed." QM_PATH_ENTRY_WILDCARD
// Uses the same pattern for unsubscribe, but with the name only once: 'During the', a line break,
// then for example 'recording process paths can not be...'.
#define QM_UNSUBSCRIBE_DOC(process)                      \
  "Unsubscribe from one or several nodes. During the\n" process \
  " process paths can not be subscribed or unsubscribed." QM_PATH_ENTRY_WILDCARD

// Fields follow the ModuleClassDocs order: kind, factory, hasControl, hasRead, the save keyword,
// then the texts for execute, trigger, finished, finish, progress, clear, read, get,
// getStringUnicode, subscribe, unsubscribe and save. A row with hasControl false leaves its save
// keyword, control texts and save text null. A row with hasRead false leaves read null. Every row
// fills get, getStringUnicode, subscribe and unsubscribe. The order of the rows does not matter,
// because lookup matches on kind.
const ModuleClassDocs kClasses[] = {
    {MOD_RECORDER, docs::kRecord, true, true, "filename",
     "Start the recorder. After that command any trigger will start\nthe measurement. Subscription or "
     "unsubscription is not\npossible until the recording is finished.",
     kTriggerManualDoc, "Check if the recording has finished. Returns True if finished.",
     "Stop recording. The recording may be restarted by calling\n'execute' again.", kProgressMeasurementDoc,
     "End the recording thread.",
     "Read recorded data. If the recording is still ongoing only a subset\nof recorded data is returned. If many "
     "triggers or huge data sets\nare recorded call this method to keep memory usage reasonable.",
     kGetFirstDoc, kStringUnicodeFirstDoc, QM_SUBSCRIBE_DOC("recording"), QM_UNSUBSCRIBE_DOC("recording"),
     "Save trigger data to file.\n    filename: File name string (without extension)."},
    {MOD_SWEEPER, docs::kSweep, true, true, "filename",
     "Start the sweeper. Subscription or unsubscription is not\npossible until the sweep is finished.",
     kTriggerManualDoc, "Check if the sweep has finished. Returns True if finished.",
     "Stop sweeping. The sweeping may be restarted by calling\n'execute' again.", kProgressMeasurementDoc,
     "End the sweeper thread.",
     "Read sweep data. If the sweeping is still ongoing only a subset\nof sweep data is returned. If huge data sets "
     "are recorded call\nthis method to keep memory usage reasonable.",
     kGetFirstDoc, kStringUnicodeFirstDoc, QM_SUBSCRIBE_DOC("sweep"), QM_UNSUBSCRIBE_DOC("sweep"),
     "Save sweeper data to file.\n    filename: File name string (without extension)."},
    {MOD_ZOOMFFT, docs::kZoomFFT, true, true, "filename",
     "Start the zoom FFT. Subscription or unsubscription is not\npossible until the zoom FFT is finished.",
     kTriggerManualDoc, "Check if the zoom FFT has finished. Returns True if finished.",
     "Stop the zoom FFT. The zoom FFT may be restarted by calling\n'execute' again.", kProgressMeasurementDoc,
     "End the zoom FFT thread.",
     "Read zoom FFT data. If the zoom FFT is still ongoing only a subset\nof zoom FFT data is returned.",
     kGetFirstDoc, kStringUnicodeSecondDoc, QM_SUBSCRIBE_DOC("zoom FFT"), QM_UNSUBSCRIBE_DOC("zoom FFT"),
     "Save zoom FFT data to file.\n    path: File name string (without extension)."},
    {MOD_DEVICESETTINGS, docs::kDeviceSettings, true, true, "path", "Execute the save/load command.",
     kNotApplicableDoc, kCommandFinishedDoc,
     "Stop the load/save command. The command may be restarted by calling\n'execute' again.",
     "Reports the progress of the command with a number between\n0 and 1.", "End the deviceSettings thread.",
     "Read device settings. Only relevant for the save command.", kGetFirstDoc, kStringUnicodeSecondDoc,
     "Not relevant for the deviceSettings module.", "Not relevant for the deviceSettings module.",
     "Not relevant for the deviceSettings module."},
    {MOD_PIDADVISOR, docs::kPidAdvisor, true, true, "filename", "Starts the pidAdvisor if not yet running.",
     kNotApplicableDoc, kCommandFinishedDoc, "Stop the pidAdvisor.", kProgressCommandDoc,
     "End the pidAdvisor thread.",
     "Read pidAdvisor data. If the simulation is still ongoing, only a subset\nof the data is returned.",
     kGetFirstDoc, kStringUnicodeSecondDoc, kSubscribeShortDoc, kUnsubscribeShortDoc,
     "Save PID advisor data to file.\n    filename: File name string (without extension)."},
    {MOD_PRECOMPENSATIONADVISOR, docs::kPrecompensationAdvisor, false, false, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, kGetFirstDoc, kStringUnicodeSecondDoc, kSubscribeShortDoc,
     kUnsubscribeShortDoc, nullptr},
    {MOD_AWGMODULE, docs::kAwgModule, true, false, "path", "Starts the awgModule if not yet running.",
     kNotApplicableDoc, kCommandFinishedDoc, "Stop the awgModule.", kProgressCommandDoc, "End the awgModule thread.",
     nullptr, kGetFirstDoc, kStringUnicodeSecondDoc, "Not relevant for the awgModule module.",
     "Not relevant for the awgModule module.", "Not relevant for the awgModule module."},
    {MOD_IMPEDANCEMODULE, docs::kImpedanceModule, true, false, "filename",
     "Starts the ImpedanceModule if not yet running.", kNotApplicableDoc, kCommandFinishedDoc,
     "Stop the ImpedanceModule.", kProgressCommandDoc, "End the ImpedanceModule thread.", nullptr, kGetFirstDoc,
     kStringUnicodeSecondDoc, "Not relevant for the ImpedanceModule.", "Not relevant for the ImpedanceModule.",
     "Not relevant for the ImpedanceModule."},
    {MOD_MULTIDEVICESYNCMODULE, docs::kMultiDeviceSyncModule, true, false, "filename",
     "Starts the MultiDeviceSyncModule if not yet running.", kNotApplicableDoc, kCommandFinishedDoc,
     "Stop the MultiDeviceSync module.", kProgressCommandDoc, "End the MultiDeviceSyncModule thread.", nullptr,
     kGetFirstDoc, kStringUnicodeSecondDoc, "Not relevant for the multiDeviceSyncModule.",
     "Not relevant for the multiDeviceSyncModule.", "Not relevant for the multiDeviceSyncModule."},
    {MOD_SCOPEMODULE, docs::kScopeModule, true, true, "filename", "Starts the ScopeModule if not yet running.",
     kNotApplicableDoc, "Scope module is always running, use progress instead", "Stop the ScopeModule module.",
     kProgressCommandDoc, "End the ScopeModule thread.",
     "Read scope data. If the recording is still ongoing only a subset\nof data is returned.", kGetScopeDoc,
     kStringUnicodeSecondDoc,
     "Subscribe to one or several scope nodes. After subscription the scope\nmodule can be started with the "
     "'execute' command. During the\nmodule run paths can not be subscribed or unsubscribed.\n    path: Path "
     "string of the node. Wildcards allowed.\n          Alternatively also a list of path\n          strings can "
     "be specified.",
     "Unsubscribe from one or several nodes. During the\nmodule run paths can not be subscribed or "
     "unsubscribed.\n    path: Path string of the node. Use wildcard to\n          unsibscribe all. Alternatively "
     "also a list of path\n          strings can be specified.",
     "Save scope data to file.\n    filename: File name string (without extension)."},
    {MOD_DATAACQUISITION, docs::kDataAcquisitionModule, true, true, "filename",
     "Start the data acquisition. After that command any\ntrigger will start the measurement.\nSubscription or "
     "unsubscription is not\npossible until the acquisition is finished.",
     kTriggerManualDoc, "Check if the acquisition has finished. Returns True if finished.",
     "Stop acquisition. The acquisition may be restarted by calling\n'execute' again.", kProgressMeasurementDoc,
     "End the acquisition thread.",
     "Read acquired data. If the acquisition is still ongoing only a subset\nof the data is returned. If many "
     "triggers or huge data sets\nare acquired call this method to keep memory usage reasonable.",
     kGetFirstDoc, kStringUnicodeFirstDoc, QM_SUBSCRIBE_DOC("acquisition"), QM_UNSUBSCRIBE_DOC("acquisition"),
     "Save trigger data to file.\n    filename: File name string (without extension)."},
};

// Shared middle part of both listing docstrings. It stops partway through the flags sentence. Each
// user appends a literal beginning 'the keyword arguments below.' to finish that sentence.
#define QM_LIST_PATH_AND_FLAGS                                              \
  "\n"                                                                     \
  "\nPositional arguments:"                                                \
  "\n    path:  Path for which the nodes should be listed. The path may"   \
  "\n           contain wildcards so that the returned nodes do not"       \
  "\n           necessarily have to have the same parents."                \
  "\n    flags: Flags specifying how the selected nodes are listed"        \
  "\n           (see qmPython.qmListEnum). Flags can also specified by"

// Filter keywords shared by listNodes and listNodesJSON. Each line starts with a newline, so the
// block can follow any text directly.
#define QM_LIST_FILTER_KEYWORDS                                                 \
  "\n    settingsonly: Returns only nodes which are marked as setting"         \
  "\n           (default: False)."                                             \
  "\n    streamingonly: Returns only streaming nodes (default: False)."        \
  "\n    subscribedonly: Returns only subscribed nodes (default: False)."      \
  "\n    basechannelonly: Return only one instance of a node in case of"       \
  "\n           multiple channels (default: False)."                           \
  "\n    excludestreaming: Exclude streaming nodes (default: False)."          \
  "\n    excludevectors: Exclude vector nodes (default: False)."

}  // namespace

// A kind without a row would fail only when Python imports the extension.
static_assert(std::size(kClasses) == kModuleKindCount, "one row per module kind");

// Searches the rows in order and returns the first one whose kind matches. The reference points
// into the static table, so it stays valid for the whole run. A kind with no row throws, and the
// message gives the kind's number.
const ModuleClassDocs& moduleClassDocs(QMModule_enum kind) {
  for (const ModuleClassDocs& docs : kClasses) {
    if (docs.kind == kind) return docs;
  }
  QM_THROW(QMException("No Python class for module kind " + std::to_string(kind) + "."));
}

// Starts with a newline so it can be added right after a row's read text to make the full read
// docstring.
const char* const kFlatEntryDoc =
    "\n    flat: Specify which type of data structure to return.\n"
    "          Return data either as a flat dict (True) or as a nested\n"
    "          dict tree (False). Default = False.";
// Fixed texts for members whose docstring is the same on every module class.
const char* const kGetIntDoc = "Return the integer value for the specified path.\n    path: Path string of the node.";
const char* const kGetDoubleDoc =
    "Return the floating point double value for the specified path.\n    path: Path string of the node.";
const char* const kGetStringDoc = "Return the string value for the specified path.\n    path: Path string of the node.";
// kSetPathValueDoc documents setting a single path. kSetItemsDoc holds only the indented items
// entry, with no summary line of its own.
const char* const kSetPathValueDoc =
    "Set the specified module parameter value. Use 'help' to learn more\n"
    "about available parameters.\n"
    "    path:  Path string of the node.\n"
    "    value: Value of the node.";
const char* const kSetItemsDoc = "    items: A list of path/value pairs.";
// help describes its path argument in the same words as the listing docstrings, including
// wildcards.
const char* const kHelpDoc =
    "Returns a well-formatted description of a module parameter.\n"
    "    path: Path for which the nodes should be listed. The path may\n"
    "          contain wildcards so that the returned nodes do not\n"
    "          necessarily have to have the same parents.";
// The first line spells out the call signature as text. The literal right after the shared macro
// finishes its open flags sentence. The keyword list then adds recursive, absolute and leavesonly
// before the shared filter keywords.
const char* const kListNodesDoc =
    "listNodes( self, (str)path [, (int)flags], **opts) -> list :"
    "\nThis function returns a list of node names found at the specified path." QM_LIST_PATH_AND_FLAGS
    "\n           the keyword arguments below."
    "\n"
    "\nKeyword arguments:"
    "\n    recursive: Returns the nodes recursively (default: False)"
    "\n    absolute: Returns absolute paths (default: True)"
    "\n    leavesonly: Returns only nodes that are leaves, which means they"
    "\n           are at the outermost level of the tree (default: False)." QM_LIST_FILTER_KEYWORDS;
// Like kListNodesDoc, except the finished flags sentence says that recursive, absolute and
// leavesonly are enforced. Only the shared filter keywords follow.
const char* const kListNodesJsonDoc =
    "listNodesJSON( self, (str)path [, (int)flags], **opts) -> str :"
    "\nReturns a list of nodes with description found at the specified path." QM_LIST_PATH_AND_FLAGS
    "\n           the keyword arguments below. They are the same as for"
    "\n           listNodes(), except that recursive, absolute, and leavesonly"
    "\n           are enforced."
    "\n"
    "\nKeyword arguments:" QM_LIST_FILTER_KEYWORDS;

}  // namespace python
}  // namespace quelmar
