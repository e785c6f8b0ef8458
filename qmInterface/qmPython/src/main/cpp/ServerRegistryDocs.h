/*
 * Declares the docstring texts that the Python registration attaches to the discovery class, the
 * server class and the server's methods. Each one is an extern constant pointer to constant text.
 * The definitions therefore sit in a single source file, and every file that includes this header
 * refers to that same storage. Neither the pointer nor the text can change at run time. Names with
 * the kDiscovery prefix belong to the discovery class, and the others belong to the server class
 * and its factories.
 */
#pragma once
// Docstrings of qmDiscovery and qmDAQServer, one constant per method (overloads and
// constructors have their own). Kept apart from the registration so that the
// registration reads as the method table it is.

namespace quelmar {
namespace python {
namespace docs {

// Text for the discovery class itself, kept separate from the texts of its methods that follow.
extern const char* const kDiscoveryClass;
extern const char* const kDiscoveryFindAll;
extern const char* const kDiscoveryFind;
extern const char* const kDiscoveryGet;
extern const char* const kDiscoverySetDebugLevel;

// Class text of the server wrapper. The two init constants after it cover its two argument lists:
// host and port alone, or host and port with an API level added.
extern const char* const kServerClass;
extern const char* const kServerInitHostPort;
extern const char* const kServerInitHostPortLevel;
extern const char* const kSetDebugLevel;
extern const char* const kGetDebugLogpath;
extern const char* const kWriteDebugLog;
extern const char* const kLogOn;
extern const char* const kLogOff;
extern const char* const kVersion;
extern const char* const kRevision;
extern const char* const kListNodes;
extern const char* const kListNodesJSON;
extern const char* const kHelp;
extern const char* const kGetDouble;
extern const char* const kGetComplex;
extern const char* const kGetInt;
extern const char* const kGetByte;
extern const char* const kGetString;
extern const char* const kGetStringUnicode;
extern const char* const kSubscribe;
extern const char* const kUnsubscribe;
extern const char* const kGetAsEvent;
extern const char* const kPathValue;
extern const char* const kAsyncSet;
extern const char* const kSetVector;
// Each constant ending in Deprecated sits next to its plain counterpart, so the old and the
// current overload of a call are documented separately.
extern const char* const kSetDeprecated;
extern const char* const kSet;
extern const char* const kGet;
extern const char* const kGetList;
extern const char* const kFlush;
extern const char* const kEchoDevice;
extern const char* const kSync;
extern const char* const kGetSample;
extern const char* const kGetDIO;
extern const char* const kGetAuxInSample;
extern const char* const kPollEvent;
extern const char* const kPoll;
extern const char* const kGetConnectionAPILevel;
extern const char* const kUpdate;
extern const char* const kConnectDevice;
extern const char* const kDisconnectDevice;
extern const char* const kGetLastError;
extern const char* const kSetLastError;
extern const char* const kRecord;
extern const char* const kRecordDeprecated;
extern const char* const kSweep;
extern const char* const kSweepDeprecated;
extern const char* const kProgramRT;
extern const char* const kZoomFFT;
extern const char* const kZoomFFTDeprecated;
extern const char* const kDeviceSettings;
extern const char* const kDeviceSettingsDeprecated;
extern const char* const kPidAdvisor;
extern const char* const kPidAdvisorDeprecated;
extern const char* const kPrecompensationAdvisor;
extern const char* const kAwgModule;
extern const char* const kImpedanceModule;
extern const char* const kMultiDeviceSyncModule;
extern const char* const kScopeModule;
extern const char* const kDataAcquisitionModule;

}  // namespace docs
}  // namespace python
}  // namespace quelmar
