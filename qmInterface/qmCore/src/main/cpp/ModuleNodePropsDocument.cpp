// The module node-property document "ModuleNodeProps.xml": descriptions, units and
// enumerated options of every module parameter, compiled into the library so that no
// file has to be found at run time. Edit the XML text in place; the element counts
// are checked by the tests.
#include "ModuleNodePropsDocument.h"

namespace quelmar {

// Hands out the whole node-property XML text as a view into a constant array with static storage
// duration, so the view stays valid for the rest of the program and callers may keep it or slice
// it without copying. Each call returns the same bytes from the same address. Nothing is read from
// disk and nothing is allocated. Because the array is constexpr, it is built at compile time
// rather than on the first call, so concurrent first calls need no ordering among themselves.
std::string_view moduleNodePropsDocument() {
  // A raw string literal with the delimiter QMXML, so the quotes, slashes and parentheses in the
  // XML are stored exactly as written and need no escaping. The literal ends only at the first
  // right parenthesis followed by QMXML and a double quote, so edited text must never contain that
  // sequence. The text starts right after the opening parenthesis, which makes the XML declaration
  // the very first byte with no leading newline or space. The newline after the closing nodeProps
  // tag is part of the text. The array has no explicit size, so its length always follows the
  // edited text.
  static constexpr char kDocument[] = R"QMXML(<?xml version="1.0" encoding="utf-8"?>
<nodeProps xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="ModuleNodeProps.xsd">
  <defaultNodeRule match=".*">
    <desc lang="en">[empty]</desc>
    <unit lang="en" unit="false"></unit>
  </defaultNodeRule>
  <branchRule match="common">
    <branchRule match="common/save">
      <leafRule match="common/save/save">
        <desc lang="en">Initiate the saving of data to file. The saving is done in the background. When the save has finished, the module resets this parameter to 0.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="common/save/directory">
        <desc lang="en">The base directory where files are saved.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="common/save/filename">
        <desc lang="en">Defines the sub-directory where files are saved. The actual sub-directory has this name with a sequence count (per save) appended, e.g. daq_000.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="common/save/fileformat">
        <desc lang="en">The format of the file for saving data.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="0">
          <desc lang="en">Matlab</desc>
        </option>
        <option value="1">
          <desc lang="en">CSV</desc>
        </option>
        <option value="2">
          <desc lang="en">ZView (Impedance data only)</desc>
        </option>
        <option value="3">
          <desc lang="en">SXM (Image format)</desc>
        </option>
        <option value="4">
          <desc lang="en">HDF5</desc>
        </option>
      </leafRule>
      <leafRule match="common/save/csvseparator">
        <desc lang="en">The character to use as CSV separator when saving files in this format.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="common/save/csvlocale">
        <desc lang="en">The locale used for the decimal point and the digit grouping of numbers in CSV files. "C": dot as decimal point and no grouping (default). "" (empty): the language and region settings of the computer.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="common/save/saveonread">
        <desc lang="en">If enabled, the data is saved to file immediately before read() returns it. Useful for continuous runs with intermediate reads.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
  </branchRule>
  <branchRule match="multiDeviceSyncModule">
    <leafRule match="multiDeviceSyncModule/devices">
      <desc lang="en">Comma-separated list of the device serials to synchronize, e.g. dev1234,dev2345. The first device is the leader.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="multiDeviceSyncModule/group">
      <desc lang="en">Index of the synchronization group the devices are assigned to.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="multiDeviceSyncModule/message">
      <desc lang="en">Text describing the current state or the last error of the synchronization.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="multiDeviceSyncModule/phasesync">
      <desc lang="en">If enabled, the oscillator phases of all synchronized devices are aligned after the timestamps have been synchronized.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="multiDeviceSyncModule/recover">
      <desc lang="en">Set to 1 to recover a synchronization that was lost, e.g. after a device was reconnected.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="multiDeviceSyncModule/start">
      <desc lang="en">Set to 1 to start the synchronization of the devices listed in devices; set to 0 to stop it.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="multiDeviceSyncModule/status">
      <desc lang="en">Status of the synchronization process.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="-1">
        <desc lang="en">Error: the synchronization failed.</desc>
      </option>
      <option value="0">
        <desc lang="en">Idle: no synchronization running.</desc>
      </option>
      <option value="1">
        <desc lang="en">Synchronization in progress.</desc>
      </option>
      <option value="2">
        <desc lang="en">Successful synchronization: all devices run in step.</desc>
      </option>
    </leafRule>
  </branchRule>
  <branchRule match="awgModule">
    <leafRule match="awgModule/device">
      <desc lang="en">The device serial the AWG module works on, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="awgModule/index">
      <desc lang="en">Index of the AWG core of the device that the compiled program is uploaded to.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="awgModule/directory">
      <desc lang="en">The base directory of the AWG files: its sub-folder src holds the sequencer programs, elf the compiled programs and waves the wave files.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="awgModule/progress">
      <desc lang="en">Progress of the upload of a compiled program, from 0 to 1.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <branchRule match="awgModule/awg">
      <leafRule match="awgModule/awg/enable">
        <desc lang="en">Set to 1 to start the AWG sequencer after the upload; reads 1 while the sequencer runs.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="awgModule/compiler">
      <leafRule match="awgModule/compiler/start">
        <desc lang="en">Set to 1 to compile the sequencer program given by sourcefile or sourcestring. The module resets it to 0 when the compilation has ended.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="awgModule/compiler/sourcefile">
        <desc lang="en">File name of the sequencer program to compile, relative to the src sub-folder of the AWG directory.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="awgModule/compiler/sourcestring">
        <desc lang="en">A sequencer program given as text. Setting it starts its compilation at once.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="awgModule/compiler/upload">
        <desc lang="en">If enabled, a program is uploaded to the device as soon as it has been compiled successfully.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="awgModule/compiler/waveforms">
        <desc lang="en">Comma-separated list of wave files to be used by the sequencer program, in the order of their indices.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="awgModule/compiler/status">
        <desc lang="en">Status of the compilation.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="-1">
          <desc lang="en">Idle: no compilation has been started.</desc>
        </option>
        <option value="0">
          <desc lang="en">Compilation successful.</desc>
        </option>
        <option value="1">
          <desc lang="en">Compilation failed.</desc>
        </option>
        <option value="2">
          <desc lang="en">Compilation completed with warnings.</desc>
        </option>
      </leafRule>
      <leafRule match="awgModule/compiler/statusstring">
        <desc lang="en">Messages of the compiler: errors and warnings of the last compilation.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="awgModule/elf">
      <leafRule match="awgModule/elf/upload">
        <desc lang="en">Set to 1 to upload the compiled program given by file to the device.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="awgModule/elf/file">
        <desc lang="en">File name of the compiled program (ELF) to upload, relative to the elf sub-folder of the AWG directory.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="awgModule/elf/status">
        <desc lang="en">Status of the upload of the compiled program.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="-1">
          <desc lang="en">Idle: no upload has been started.</desc>
        </option>
        <option value="0">
          <desc lang="en">Upload successful.</desc>
        </option>
        <option value="1">
          <desc lang="en">Upload failed.</desc>
        </option>
        <option value="2">
          <desc lang="en">Upload in progress.</desc>
        </option>
      </leafRule>
      <leafRule match="awgModule/elf/checksum">
        <desc lang="en">Checksum of the uploaded compiled program.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="awgModule/mds">
      <leafRule match="awgModule/mds/enable">
        <desc lang="en">If enabled, the program is compiled for and uploaded to all devices of the multi-device synchronization group.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="awgModule/mds/group">
        <desc lang="en">Index of the multi-device synchronization group whose devices receive the program.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
  </branchRule>
  <branchRule match="deviceSettings">
    <leafRule match="deviceSettings/device">
      <desc lang="en">Comma-separated list of the device serials whose settings are saved or loaded, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="deviceSettings/path">
      <desc lang="en">The folder in which settings files are saved and from which they are loaded.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="deviceSettings/filename">
      <desc lang="en">Name of the settings file, without its extension.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="deviceSettings/command">
      <desc lang="en">The operation to carry out: save, load or read. It is started by execute().</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="deviceSettings/throwonerror">
      <desc lang="en">If enabled, an error of the operation raises an exception in the API call; otherwise it is only reported in errortext.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="deviceSettings/errortext">
      <desc lang="en">Description of the error of the last operation; empty when it succeeded.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="deviceSettings/finished">
      <desc lang="en">Reads 1 when the last operation has finished.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
  </branchRule>
  <branchRule match="impedanceModule">
    <leafRule match="impedanceModule/directory">
      <desc lang="en">The base directory where the compensation files are saved and from which they are loaded.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/calibrate">
      <desc lang="en">Set to 1 to measure the compensation step selected by step. The module resets it to 0 when the step has been measured.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/device">
      <desc lang="en">The device serial the compensation is made for, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/step">
      <desc lang="en">The compensation step to measure next.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">First load.</desc>
      </option>
      <option value="1">
        <desc lang="en">Second load.</desc>
      </option>
      <option value="2">
        <desc lang="en">Third load.</desc>
      </option>
      <option value="3">
        <desc lang="en">Fourth load.</desc>
      </option>
    </leafRule>
    <leafRule match="impedanceModule/mode">
      <desc lang="en">The compensation method: the kinds of loads that are measured.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="3">
        <desc lang="en">SO: short and open.</desc>
      </option>
      <option value="4">
        <desc lang="en">L: load.</desc>
      </option>
      <option value="5">
        <desc lang="en">SL: short and load.</desc>
      </option>
      <option value="6">
        <desc lang="en">OL: open and load.</desc>
      </option>
      <option value="7">
        <desc lang="en">SOL: short, open and load.</desc>
      </option>
      <option value="8">
        <desc lang="en">LLL: three loads.</desc>
      </option>
    </leafRule>
    <leafRule match="impedanceModule/status">
      <desc lang="en">Bit mask of the compensation steps that have been measured successfully.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/highimpedanceload">
      <desc lang="en">If enabled, the load of the L and LLL methods is a high-impedance load; this improves the compensation of high impedances.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/expectedstatus">
      <desc lang="en">Bit mask of the steps the selected method needs; the compensation is complete when status equals it.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/message">
      <desc lang="en">Text describing the state of the compensation or the error of the last step.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/comment">
      <desc lang="en">A comment stored with the compensation data.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/validation">
      <desc lang="en">If enabled, the compensation is checked for plausibility once all steps have been measured.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/precision">
      <desc lang="en">Precision of the compensation measurement.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">Standard speed.</desc>
      </option>
      <option value="1">
        <desc lang="en">Low speed with high precision.</desc>
      </option>
    </leafRule>
    <leafRule match="impedanceModule/todevice">
      <desc lang="en">Set to 1 to transfer the compensation data to the device.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/progress">
      <desc lang="en">Progress of the current compensation step, from 0 to 1.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/filename">
      <desc lang="en">Name of the compensation file to save or load.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/path">
      <desc lang="en">The folder of the compensation file to save or load.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/save">
      <desc lang="en">Set to 1 to save the compensation data to the file given by path and filename.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="impedanceModule/load">
      <desc lang="en">Set to 1 to load the compensation data from the file given by path and filename.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <branchRule match="impedanceModule/loads">
      <branchRule match="impedanceModule/loads/([0-9]+)">
        <leafRule match="impedanceModule/loads/0/r">
          <desc lang="en">Resistance value of first compensation load (SHORT).</desc>
          <unit lang="en" unit="true">Ohm</unit>
        </leafRule>
        <leafRule match="impedanceModule/loads/1/r">
          <desc lang="en">Resistance value of second compensation load (OPEN).</desc>
          <unit lang="en" unit="true">Ohm</unit>
        </leafRule>
        <leafRule match="impedanceModule/loads/2/r">
          <desc lang="en">Resistance value of third compensation load (LOAD).</desc>
          <unit lang="en" unit="true">Ohm</unit>
        </leafRule>
        <leafRule match="impedanceModule/loads/3/r">
          <desc lang="en">Resistance value of fourth compensation load (LOAD).</desc>
          <unit lang="en" unit="true">Ohm</unit>
        </leafRule>
        <leafRule match="impedanceModule/loads/0/c">
          <desc lang="en">Parallel capacitance value of first compensation load (SHORT).</desc>
          <unit lang="en" unit="true">F</unit>
        </leafRule>
        <leafRule match="impedanceModule/loads/1/c">
          <desc lang="en">Parallel capacitance value of second compensation load (OPEN).</desc>
          <unit lang="en" unit="true">F</unit>
        </leafRule>
        <leafRule match="impedanceModule/loads/2/c">
          <desc lang="en">Parallel capacitance value of third compensation load (LOAD).</desc>
          <unit lang="en" unit="true">F</unit>
        </leafRule>
        <leafRule match="impedanceModule/loads/3/c">
          <desc lang="en">Parallel capacitance value of fourth compensation load (LOAD).</desc>
          <unit lang="en" unit="true">F</unit>
        </leafRule>
      </branchRule>
    </branchRule>
    <branchRule match="impedanceModule/freq">
      <leafRule match="impedanceModule/freq/start">
        <desc lang="en">Start frequency of the compensation sweep.</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="impedanceModule/freq/stop">
        <desc lang="en">Stop frequency of the compensation sweep.</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="impedanceModule/freq/samplecount">
        <desc lang="en">Number of frequency points of the compensation sweep.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
  </branchRule>
  <branchRule match="pidAdvisor">
    <leafRule match="pidAdvisor/calculate">
      <desc lang="en">Set to 1 to calculate the PID coefficients and the responses of the model. The module resets it to 0 when done.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/response">
      <desc lang="en">Set to 1 to calculate the responses of the model with the current coefficients without optimizing them.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/todevice">
      <desc lang="en">Set to 1 to write the advised coefficients to the PID controller of the device.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/advancedmode">
      <desc lang="en">If enabled, the coefficients are optimized for the target bandwidth with all parameters free; otherwise a simplified model is used.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/auto">
      <desc lang="en">If enabled, the advice is calculated again whenever a parameter changes.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/device">
      <desc lang="en">The device serial whose PID controller is modelled, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/index">
      <desc lang="en">Index of the PID controller of the device.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/targetbw">
      <desc lang="en">Requested bandwidth of the closed loop.</desc>
      <unit lang="en" unit="true">Hz</unit>
    </leafRule>
    <leafRule match="pidAdvisor/tune">
      <desc lang="en">If enabled, the coefficients are tuned continuously on the running device.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/bode">
      <desc lang="en">Bode plot of the modelled transfer function (output).</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/bw">
      <desc lang="en">Bandwidth of the closed loop with the advised coefficients.</desc>
      <unit lang="en" unit="true">Hz</unit>
    </leafRule>
    <leafRule match="pidAdvisor/impulse">
      <desc lang="en">Impulse response of the modelled loop (output).</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/pm">
      <desc lang="en">Phase margin of the closed loop with the advised coefficients.</desc>
      <unit lang="en" unit="true">deg</unit>
    </leafRule>
    <leafRule match="pidAdvisor/pmfreq">
      <desc lang="en">Frequency at which the phase margin is determined.</desc>
      <unit lang="en" unit="true">Hz</unit>
    </leafRule>
    <leafRule match="pidAdvisor/progress">
      <desc lang="en">Progress of the calculation, from 0 to 1.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/stable">
      <desc lang="en">Reads 1 when the closed loop with the advised coefficients is stable.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/step">
      <desc lang="en">Step response of the modelled loop (output).</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="pidAdvisor/targetfail">
      <desc lang="en">Reads 1 when the target bandwidth cannot be reached with a stable loop.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <branchRule match="pidAdvisor/pid">
      <leafRule match="pidAdvisor/pid/p">
        <desc lang="en">Proportional gain of the PID controller.</desc>
        <unit lang="en" unit="true">Output Unit / Input Unit</unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/i">
        <desc lang="en">Integral gain of the PID controller.</desc>
        <unit lang="en" unit="true">Output Unit / (Input Unit . s)</unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/d">
        <desc lang="en">Derivative gain of the PID controller.</desc>
        <unit lang="en" unit="true">(Output Unit . s) / Input Unit</unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/dlimittimeconstant">
        <desc lang="en">Time constant of the low-pass filter that limits the derivative part.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/autobw">
        <desc lang="en">If enabled, the bandwidth of the demodulator is adjusted to the loop automatically.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/autolimit">
        <desc lang="en">If enabled, the derivative limit is adjusted automatically.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/mode">
        <desc lang="en">Selects the coefficients that are optimized: a bit per P, I, D and derivative limit.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/rate">
        <desc lang="en">Sampling rate of the PID controller.</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/targetbw">
        <desc lang="en">Target bandwidth of the PID controller.</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="pidAdvisor/pid/type">
        <desc lang="en">Type of controller to model: pid or pll.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="pidAdvisor/demod">
      <leafRule match="pidAdvisor/demod/harmonic">
        <desc lang="en">Harmonic of the reference frequency the demodulator measures.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/demod/order">
        <desc lang="en">Order of the demodulator's low-pass filter.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/demod/timeconstant">
        <desc lang="en">Time constant of the demodulator's low-pass filter.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
    </branchRule>
    <branchRule match="pidAdvisor/display">
      <leafRule match="pidAdvisor/display/freqstart">
        <desc lang="en">Start frequency of the Bode plot.</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="pidAdvisor/display/freqstop">
        <desc lang="en">Stop frequency of the Bode plot.</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="pidAdvisor/display/timestart">
        <desc lang="en">Start time of the step and impulse responses.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
      <leafRule match="pidAdvisor/display/timestop">
        <desc lang="en">Stop time of the step and impulse responses.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
    </branchRule>
    <branchRule match="pidAdvisor/dut">
      <leafRule match="pidAdvisor/dut/bw">
        <desc lang="en">Bandwidth of the device under test (low-pass models).</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="pidAdvisor/dut/damping">
        <desc lang="en">Damping of the second-order low-pass model of the device under test.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/dut/delay">
        <desc lang="en">Delay of the device under test.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
      <leafRule match="pidAdvisor/dut/fcenter">
        <desc lang="en">Resonance frequency of the device under test.</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="pidAdvisor/dut/gain">
        <desc lang="en">Gain of the device under test.</desc>
        <unit lang="en" unit="true">Depends on Input, Output, and DUT model</unit>
      </leafRule>
      <leafRule match="pidAdvisor/dut/q">
        <desc lang="en">Quality factor of the resonator model of the device under test.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/dut/source">
        <desc lang="en">The model of the device under test.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="1">
          <desc lang="en">Low-pass filter of first order.</desc>
        </option>
        <option value="2">
          <desc lang="en">Low-pass filter of second order.</desc>
        </option>
        <option value="3">
          <desc lang="en">Resonator, frequency response.</desc>
        </option>
        <option value="4">
          <desc lang="en">Internal phase-locked loop.</desc>
        </option>
        <option value="5">
          <desc lang="en">Voltage-controlled oscillator.</desc>
        </option>
        <option value="6">
          <desc lang="en">Resonator, amplitude response.</desc>
        </option>
      </leafRule>
    </branchRule>
    <branchRule match="pidAdvisor/tf">
      <leafRule match="pidAdvisor/tf/closedloop">
        <desc lang="en">If enabled, the transfer function of the closed loop is shown; otherwise that of the open loop.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/tf/input">
        <desc lang="en">Input of the modelled transfer function.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/tf/output">
        <desc lang="en">Output of the modelled transfer function.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="pidAdvisor/tuner">
      <leafRule match="pidAdvisor/tuner/mode">
        <desc lang="en">Selects the coefficients the tuner optimizes on the running device.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="pidAdvisor/tuner/averagetime">
        <desc lang="en">Time over which the tuner averages the measured noise.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
    </branchRule>
  </branchRule>
  <branchRule match="scopeModule">
    <leafRule match="scopeModule/clearhistory">
      <desc lang="en">Set to 1 to remove all records from the history. The module resets it to 0.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="scopeModule/externalscaling">
      <desc lang="en">Scaling factor applied to the scope data of an auxiliary input.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="scopeModule/historylength">
      <desc lang="en">Maximum number of records kept in the history; the oldest records are dropped.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="scopeModule/lastreplace">
      <desc lang="en">If enabled, only the newest record is returned and it replaces the previous one; otherwise every record is kept.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="scopeModule/mode">
      <desc lang="en">The processing applied to the scope records.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">Pass-through: records are returned unchanged.</desc>
      </option>
      <option value="1">
        <desc lang="en">Moving average: records are averaged in the time domain.</desc>
      </option>
      <option value="2">
        <desc lang="en">Reserved.</desc>
      </option>
      <option value="3">
        <desc lang="en">FFT of every segment, then averaged in the frequency domain.</desc>
      </option>
    </leafRule>
    <leafRule match="scopeModule/error">
      <desc lang="en">Reads 1 when the scope data could not be processed, for example after a change of the scope settings.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="scopeModule/records">
      <desc lang="en">Number of records processed since the measurement started.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <branchRule match="scopeModule/averager">
      <leafRule match="scopeModule/averager/restart">
        <desc lang="en">Set to 1 to restart the averaging. The module resets it to 0.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="scopeModule/averager/weight">
        <desc lang="en">Number of records that make up the moving average; 1 disables averaging.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="scopeModule/averager/resamplingmode">
        <desc lang="en">The interpolation used when records with different timing are averaged.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="0">
          <desc lang="en">Linear interpolation.</desc>
        </option>
        <option value="1">
          <desc lang="en">PCHIP interpolation (piecewise cubic Hermite).</desc>
        </option>
      </leafRule>
    </branchRule>
    <branchRule match="scopeModule/fft">
      <leafRule match="scopeModule/fft/power">
        <desc lang="en">If enabled, the power of the spectrum is returned instead of its amplitude.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="scopeModule/fft/spectraldensity">
        <desc lang="en">If enabled, the spectrum is divided by the bin width and returned as a spectral density.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="scopeModule/fft/window">
        <desc lang="en">The window function applied before the FFT.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="0">
          <desc lang="en">Rectangular.</desc>
        </option>
        <option value="1">
          <desc lang="en">Hann (default).</desc>
        </option>
        <option value="2">
          <desc lang="en">Hamming.</desc>
        </option>
        <option value="3">
          <desc lang="en">Blackman Harris.</desc>
        </option>
      </leafRule>
    </branchRule>
  </branchRule>
  <branchRule match="sweep">
    <leafRule match="sweep/device">
      <desc lang="en">The device serial the sweep runs on, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/gridnode">
      <desc lang="en">The node whose value is swept, e.g. oscs/0/freq.</desc>
      <unit lang="en" unit="true">Node</unit>
    </leafRule>
    <leafRule match="sweep/awgcontrol">
      <desc lang="en">If enabled, the AWG sequencer is synchronized with the sweep steps.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/start">
      <desc lang="en">Start value of the swept node.</desc>
      <unit lang="en" unit="true">Many</unit>
    </leafRule>
    <leafRule match="sweep/stop">
      <desc lang="en">Stop value of the swept node.</desc>
      <unit lang="en" unit="true">Many</unit>
    </leafRule>
    <leafRule match="sweep/samplecount">
      <desc lang="en">Number of sweep points.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/endless">
      <desc lang="en">If enabled, the sweep is repeated until it is stopped with finish().</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/remainingtime">
      <desc lang="en">Estimated time until the current sweep ends.</desc>
      <unit lang="en" unit="true">Seconds</unit>
    </leafRule>
    <leafRule match="sweep/bandwidthcontrol">
      <desc lang="en">How the demodulator bandwidth is chosen for each sweep point.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">Manual: the bandwidth of the device is kept.</desc>
      </option>
      <option value="1">
        <desc lang="en">Fixed: the bandwidth given by bandwidth is used.</desc>
      </option>
      <option value="2">
        <desc lang="en">Automatic: the bandwidth is adapted to the distance of the sweep points.</desc>
      </option>
    </leafRule>
    <leafRule match="sweep/bandwidthoverlap">
      <desc lang="en">If enabled, the automatic bandwidth may be wider than the distance of two sweep points.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/bandwidth">
      <desc lang="en">Demodulator bandwidth for fixed bandwidth control.</desc>
      <unit lang="en" unit="true">Hz</unit>
    </leafRule>
    <leafRule match="sweep/order">
      <desc lang="en">Order of the demodulator's low-pass filter during the sweep.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/maxbandwidth">
      <desc lang="en">Largest bandwidth the automatic bandwidth control chooses.</desc>
      <unit lang="en" unit="true">Hz</unit>
    </leafRule>
    <leafRule match="sweep/omegasuppression">
      <desc lang="en">Suppression of the 2-omega component the automatic bandwidth control aims at.</desc>
      <unit lang="en" unit="true">dB</unit>
    </leafRule>
    <leafRule match="sweep/loopcount">
      <desc lang="en">Number of sweeps to run.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/phaseunwrap">
      <desc lang="en">If enabled, jumps of the phase by 360 degrees are removed.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/sincfilter">
      <desc lang="en">If enabled, the sinc filter of the demodulator is used at low frequencies.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/scan">
      <desc lang="en">The order in which the sweep points are measured.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">Sequential: from start to stop.</desc>
      </option>
      <option value="1">
        <desc lang="en">Binary: non-sequential, halving the intervals.</desc>
      </option>
      <option value="2">
        <desc lang="en">Bidirectional: from start to stop, then back.</desc>
      </option>
      <option value="3">
        <desc lang="en">Reverse: from stop to start.</desc>
      </option>
    </leafRule>
    <leafRule match="sweep/xmapping">
      <desc lang="en">The spacing of the sweep points.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">Linear.</desc>
      </option>
      <option value="1">
        <desc lang="en">Logarithmic.</desc>
      </option>
    </leafRule>
    <leafRule match="sweep/historylength">
      <desc lang="en">Maximum number of sweeps kept in the history.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="sweep/clearhistory">
      <desc lang="en">Set to 1 to remove all sweeps from the history. The module resets it to 0.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <branchRule match="sweep/averaging">
      <leafRule match="sweep/averaging/sample">
        <desc lang="en">Minimum number of samples averaged for each sweep point.</desc>
        <unit lang="en" unit="true">Samples</unit>
      </leafRule>
      <leafRule match="sweep/averaging/tc">
        <desc lang="en">Minimum averaging time in multiples of the demodulator time constant.</desc>
        <unit lang="en" unit="true">TC</unit>
      </leafRule>
      <leafRule match="sweep/averaging/time">
        <desc lang="en">Minimum averaging time for each sweep point.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
    </branchRule>
    <branchRule match="sweep/settling">
      <leafRule match="sweep/settling/time">
        <desc lang="en">Minimum time to wait before a sweep point is measured.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
      <leafRule match="sweep/settling/inaccuracy">
        <desc lang="en">Allowed inaccuracy of the filter response after settling; sets the settling time in time constants.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="sweep/settling/tc">
        <desc lang="en">Minimum settling time in multiples of the demodulator time constant.</desc>
        <unit lang="en" unit="true">TC</unit>
      </leafRule>
    </branchRule>
  </branchRule>
  <branchRule match="dataAcquisitionModule">
    <leafRule match="dataAcquisitionModule/clearhistory">
      <desc lang="en">Set to 1 to remove all records from the history. The module resets it to 0.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/duration">
      <desc lang="en">Length of each recorded data segment.</desc>
      <unit lang="en" unit="true">Seconds</unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/findlevel">
      <desc lang="en">Set to 1 to set the trigger level to the middle of the recent signal range. The module resets it to 0.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/forcetrigger">
      <desc lang="en">Set to 1 to record a segment at once, without waiting for a trigger. The module resets it to 0.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/awgcontrol">
      <desc lang="en">If enabled, the AWG sequencer is synchronized with the recording.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/bandwidth">
      <desc lang="en">Bandwidth of the low-pass filter applied to the trigger signal; 0 disables it.</desc>
      <unit lang="en" unit="true">Hz</unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/bitmask">
      <desc lang="en">Bit mask applied to the DIO trigger signal before the comparison with bits.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/bits">
      <desc lang="en">Bit pattern of the DIO trigger signal that triggers a recording.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/count">
      <desc lang="en">Number of trigger events to record; the module finishes after them unless endless is set.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/delay">
      <desc lang="en">Time of the trigger event relative to the start of the segment; negative values record data from before the trigger.</desc>
      <unit lang="en" unit="true">Seconds</unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/device">
      <desc lang="en">The device serial whose data is recorded, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/edge">
      <desc lang="en">The signal edge that triggers.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="1">
        <desc lang="en">Rising edge.</desc>
      </option>
      <option value="2">
        <desc lang="en">Falling edge.</desc>
      </option>
      <option value="3">
        <desc lang="en">Both edges.</desc>
      </option>
    </leafRule>
    <leafRule match="dataAcquisitionModule/enable">
      <desc lang="en">If enabled, the module records trigger events.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/endless">
      <desc lang="en">If enabled, trigger events are recorded until the module is stopped with finish().</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/flags">
      <desc lang="en">Flags of the recording: bit 0 fills holes in the data, bit 2 aligns the data of several signals, bit 3 raises an error on sample loss.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/historylength">
      <desc lang="en">Maximum number of records kept in the history; the oldest records are dropped.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/hysteresis">
      <desc lang="en">Hysteresis of the trigger level, in the unit of the trigger signal.</desc>
      <unit lang="en" unit="true">Many</unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/level">
      <desc lang="en">Trigger level, in the unit of the trigger signal.</desc>
      <unit lang="en" unit="true">Many</unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/preview">
      <desc lang="en">If enabled, data of an unfinished segment is returned by read().</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/refreshrate">
      <desc lang="en">Rate at which read() gets new data of a running recording.</desc>
      <unit lang="en" unit="true">Hz</unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/triggernode">
      <desc lang="en">The signal that is watched for trigger events, e.g. /dev1234/demods/0/sample.r.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/type">
      <desc lang="en">The kind of trigger.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">Continuous: no trigger, data is recorded continuously.</desc>
      </option>
      <option value="1">
        <desc lang="en">Analog edge trigger on a demodulator or input signal.</desc>
      </option>
      <option value="2">
        <desc lang="en">Digital trigger on the DIO bits.</desc>
      </option>
      <option value="3">
        <desc lang="en">Analog pulse trigger: a pulse of a given width.</desc>
      </option>
      <option value="4">
        <desc lang="en">Analog tracking trigger: the level follows the signal.</desc>
      </option>
      <option value="5">
        <desc lang="en">Change trigger: any change of the node value.</desc>
      </option>
      <option value="6">
        <desc lang="en">Hardware trigger on a trigger input.</desc>
      </option>
      <option value="7">
        <desc lang="en">Pulse tracking trigger.</desc>
      </option>
      <option value="8">
        <desc lang="en">Event count trigger on a pulse counter.</desc>
      </option>
    </leafRule>
    <leafRule match="dataAcquisitionModule/buffercount">
      <desc lang="en">Number of segment buffers the module keeps for incoming data.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/buffersize">
      <desc lang="en">Length of the buffer kept for incoming data; at least as long as the recorded segments.</desc>
      <unit lang="en" unit="true">Seconds</unit>
    </leafRule>
    <leafRule match="dataAcquisitionModule/triggered">
      <desc lang="en">Reads 1 when a trigger event was found since the last read.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <branchRule match="dataAcquisitionModule/spectrum">
      <leafRule match="dataAcquisitionModule/spectrum/autobandwidth">
        <desc lang="en">If enabled, the demodulator bandwidth is adjusted to the frequency span of the spectrum.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="dataAcquisitionModule/eventcount">
      <leafRule match="dataAcquisitionModule/eventcount/mode">
        <desc lang="en">Which pulse-counter values are compared for the event count trigger.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="0">
          <desc lang="en">Every sample of the pulse counter.</desc>
        </option>
        <option value="1">
          <desc lang="en">Only incrementing counter values.</desc>
        </option>
      </leafRule>
    </branchRule>
    <branchRule match="dataAcquisitionModule/fft">
      <leafRule match="dataAcquisitionModule/fft/absolute">
        <desc lang="en">If enabled, the spectrum is shown against the absolute frequency instead of the offset from the demodulation frequency.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/fft/window">
        <desc lang="en">The window function applied before the FFT.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="0">
          <desc lang="en">Rectangular.</desc>
        </option>
        <option value="1">
          <desc lang="en">Hann.</desc>
        </option>
        <option value="2">
          <desc lang="en">Hamming.</desc>
        </option>
        <option value="3">
          <desc lang="en">Blackman Harris with 4 terms.</desc>
        </option>
        <option value="16">
          <desc lang="en">Exponential, for ring-down signals.</desc>
        </option>
        <option value="17">
          <desc lang="en">Cosine, for ring-down signals.</desc>
        </option>
        <option value="18">
          <desc lang="en">Cosine squared, for ring-down signals.</desc>
        </option>
      </leafRule>
    </branchRule>
    <branchRule match="dataAcquisitionModule/grid">
      <leafRule match="dataAcquisitionModule/grid/cols">
        <desc lang="en">Number of columns of the grid: the points of each row.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/grid/direction">
        <desc lang="en">The direction in which the rows of the grid are filled.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="0">
          <desc lang="en">Forward: from left to right.</desc>
        </option>
        <option value="1">
          <desc lang="en">Reverse: from right to left.</desc>
        </option>
        <option value="2">
          <desc lang="en">Bidirectional: alternating direction from row to row.</desc>
        </option>
      </leafRule>
      <leafRule match="dataAcquisitionModule/grid/mode">
        <desc lang="en">How the recorded data is placed on the grid points.</desc>
        <unit lang="en" unit="false"></unit>
        <option value="1">
          <desc lang="en">Nearest point: the sample closest to each grid point.</desc>
        </option>
        <option value="2">
          <desc lang="en">Linear interpolation between samples.</desc>
        </option>
        <option value="4">
          <desc lang="en">No resampling of the fastest signal; the others are interpolated to its timestamps.</desc>
        </option>
      </leafRule>
      <leafRule match="dataAcquisitionModule/grid/overwrite">
        <desc lang="en">If enabled, a finished grid is overwritten by the next one; otherwise each grid is returned on its own.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/grid/repetitions">
        <desc lang="en">Number of grids that are averaged.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/grid/rowrepetition">
        <desc lang="en">If enabled, each row is repeated and averaged before the next row is recorded.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/grid/rows">
        <desc lang="en">Number of rows of the grid: the segments recorded per grid.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/grid/waterfall">
        <desc lang="en">If enabled, each new row is inserted at the top of the grid and the older ones move down.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="dataAcquisitionModule/holdoff">
      <leafRule match="dataAcquisitionModule/holdoff/count">
        <desc lang="en">Number of trigger events skipped after an event before the next one is recorded.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/holdoff/time">
        <desc lang="en">Time after an event during which further trigger events are ignored.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
    </branchRule>
    <branchRule match="dataAcquisitionModule/pulse">
      <leafRule match="dataAcquisitionModule/pulse/max">
        <desc lang="en">Longest pulse width that triggers the pulse trigger.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/pulse/min">
        <desc lang="en">Shortest pulse width that triggers the pulse trigger.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
    </branchRule>
    <branchRule match="dataAcquisitionModule/spectrum">
      <leafRule match="dataAcquisitionModule/spectrum/enable">
        <desc lang="en">If enabled, the spectrum of the recorded signals is calculated.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/spectrum/frequencyspan">
        <desc lang="en">Frequency span of the calculated spectrum.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="dataAcquisitionModule/spectrum/overlapped">
        <desc lang="en">If enabled, the segments of the spectrum overlap.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
  </branchRule>
  <branchRule match="precompensationAdvisor">
    <leafRule match="precompensationAdvisor/samplingfreq">
      <desc lang="en">Sampling rate of the AWG the precompensation is calculated for.</desc>
      <unit lang="en" unit="true">Hz</unit>
    </leafRule>
    <leafRule match="precompensationAdvisor/device">
      <desc lang="en">The device serial whose precompensation filters are modelled, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <branchRule match="precompensationAdvisor/bounces">
      <branchRule match="precompensationAdvisor/bounces/([0-9]+)">
        <leafRule match="precompensationAdvisor/bounces/([0-9]+)/enable">
          <desc lang="en">If enabled, the bounce correction filter is applied.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/bounces/([0-9]+)/amplitude">
          <desc lang="en">Amplitude of the bounce, relative to the signal.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/bounces/([0-9]+)/delay">
          <desc lang="en">Delay of the bounce.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
      </branchRule>
    </branchRule>
    <branchRule match="precompensationAdvisor/exponentials">
      <branchRule match="precompensationAdvisor/exponentials/([0-9]+)">
        <leafRule match="precompensationAdvisor/exponentials/([0-9]+)/enable">
          <desc lang="en">If enabled, the exponential filter is applied.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/exponentials/([0-9]+)/amplitude">
          <desc lang="en">Amplitude of the exponential overshoot or undershoot.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/exponentials/([0-9]+)/timeconstant">
          <desc lang="en">Time constant of the exponential.</desc>
          <unit lang="en" unit="true">Seconds</unit>
        </leafRule>
      </branchRule>
    </branchRule>
    <branchRule match="precompensationAdvisor/highpass">
      <branchRule match="precompensationAdvisor/highpass/([0-9]+)">
        <leafRule match="precompensationAdvisor/highpass/([0-9]+)/enable">
          <desc lang="en">If enabled, the high-pass compensation filter is applied.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/highpass/([0-9]+)/timeconstant">
          <desc lang="en">Time constant of the high-pass filter to compensate.</desc>
          <unit lang="en" unit="true">Seconds</unit>
        </leafRule>
      </branchRule>
    </branchRule>
    <branchRule match="precompensationAdvisor/fir">
      <leafRule match="precompensationAdvisor/fir/enable">
        <desc lang="en">If enabled, the FIR filter is applied.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="precompensationAdvisor/fir/coefficients">
        <desc lang="en">Coefficients of the FIR filter.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="precompensationAdvisor/latency">
      <leafRule match="precompensationAdvisor/latency/enable">
        <desc lang="en">If enabled, the delay of the filters is included in the output wave.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="precompensationAdvisor/latency/value">
        <desc lang="en">Total delay of the enabled filters (output).</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
    </branchRule>
    <branchRule match="precompensationAdvisor/wave">
      <branchRule match="precompensationAdvisor/wave/input">
        <leafRule match="precompensationAdvisor/wave/input/length">
          <desc lang="en">Number of points of the input wave.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/wave/input/source">
          <desc lang="en">The kind of input wave.</desc>
          <unit lang="en" unit="false"></unit>
          <option value="0">
            <desc lang="en">Step function.</desc>
          </option>
          <option value="1">
            <desc lang="en">Pulse.</desc>
          </option>
          <option value="2">
            <desc lang="en">The AWG wave chosen by waveindex and awgindex.</desc>
          </option>
          <option value="3">
            <desc lang="en">The input vector loaded manually into inputvector.</desc>
          </option>
        </leafRule>
        <leafRule match="precompensationAdvisor/wave/input/awgindex">
          <desc lang="en">Index of the AWG core whose wave is used as input.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/wave/input/waveindex">
          <desc lang="en">Index of the AWG wave used as input.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/wave/input/inputvector">
          <desc lang="en">Input wave given as a vector.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
      </branchRule>
      <branchRule match="precompensationAdvisor/wave/output">
        <leafRule match="precompensationAdvisor/wave/output/initialwave">
          <desc lang="en">The input wave as it is used for the calculation (output).</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/wave/output/forwardwave">
          <desc lang="en">The input wave after the modelled distortion (output).</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="precompensationAdvisor/wave/output/backwardwave">
          <desc lang="en">The input wave after the precompensation filters (output).</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
      </branchRule>
    </branchRule>
  </branchRule>
  <branchRule match="trigger">
    <leafRule match="trigger/device">
      <desc lang="en">The device serial whose data is recorded, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="trigger/buffersize">
      <desc lang="en">Length of the buffer kept for incoming data, in seconds.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="trigger/flags">
      <desc lang="en">Flags of the recording: bit 0 fills holes in the data, bit 2 aligns the data of several signals, bit 3 raises an error on sample loss.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="trigger/endless">
      <desc lang="en">If enabled, trigger events are recorded until the module is stopped with finish().</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="trigger/forcetrigger">
      <desc lang="en">Set to 1 to record a segment at once, without waiting for a trigger. The module resets it to 0.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="trigger/historylength">
      <desc lang="en">Maximum number of records kept in the history; the oldest records are dropped.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="trigger/clearhistory">
      <desc lang="en">Set to 1 to remove all records from the history. The module resets it to 0.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="trigger/triggered">
      <desc lang="en">Reads 1 when a trigger event was found since the last read.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="trigger/awgcontrol">
      <desc lang="en">If enabled, the AWG sequencer is synchronized with the recording.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <branchRule match="trigger/([0-9]+)">
      <leafRule match="trigger/([0-9]+)/bandwidth">
        <desc lang="en">Bandwidth of the low-pass filter applied to the trigger signal; 0 disables it.</desc>
        <unit lang="en" unit="true">Hz</unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/bitmask">
        <desc lang="en">Bit mask applied to the DIO trigger signal before the comparison with bits.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/bits">
        <desc lang="en">Bit pattern of the DIO trigger signal that triggers a recording.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/count">
        <desc lang="en">Number of trigger events to record.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/delay">
        <desc lang="en">Time of the trigger event relative to the start of the segment; negative values record data from before the trigger.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/duration">
        <desc lang="en">Length of each recorded segment.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/edge">
        <desc lang="en">The signal edge that triggers: 1 rising, 2 falling, 3 both.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/findlevel">
        <desc lang="en">Set to 1 to set the trigger level to the middle of the recent signal range. The module resets it to 0.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/level">
        <desc lang="en">Trigger level, in the unit of the trigger signal.</desc>
        <unit lang="en" unit="true">Many</unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/hysteresis">
        <desc lang="en">Hysteresis of the trigger level, in the unit of the trigger signal.</desc>
        <unit lang="en" unit="true">Many</unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/retrigger">
        <desc lang="en">If enabled, a trigger event during a segment starts a new segment.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/triggernode">
        <desc lang="en">The signal that is watched for trigger events.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/type">
        <desc lang="en">The kind of trigger: 0 continuous, 1 edge, 2 digital, 3 pulse, 4 tracking, 5 change, 6 hardware, 7 pulse tracking, 8 event count.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/path">
        <desc lang="en">Node path of the trigger signal (older form of triggernode).</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/source">
        <desc lang="en">Signal of the trigger node that is compared with the level (older form of triggernode).</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <leafRule match="trigger/([0-9]+)/hwtrigsource">
        <desc lang="en">Trigger input of the device used by the hardware trigger.</desc>
        <unit lang="en" unit="false"></unit>
      </leafRule>
      <branchRule match="trigger/([0-9]+)/eventcount">
        <leafRule match="trigger/([0-9]+)/eventcount/mode">
          <desc lang="en">Which pulse-counter values are compared for the event count trigger.</desc>
          <unit lang="en" unit="false"></unit>
          <option value="0">
            <desc lang="en">Every sample of the pulse counter.</desc>
          </option>
          <option value="1">
            <desc lang="en">Only incrementing counter values.</desc>
          </option>
        </leafRule>
      </branchRule>
      <branchRule match="trigger/([0-9]+)/holdoff">
        <leafRule match="trigger/([0-9]+)/holdoff/count">
          <desc lang="en">Number of trigger events skipped after an event before the next one is recorded.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="trigger/([0-9]+)/holdoff/time">
          <desc lang="en">Time after an event during which further trigger events are ignored.</desc>
          <unit lang="en" unit="true">Seconds</unit>
        </leafRule>
      </branchRule>
      <branchRule match="trigger/([0-9]+)/pulse">
        <leafRule match="trigger/([0-9]+)/pulse/max">
          <desc lang="en">Longest pulse width that triggers the pulse trigger, in seconds.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="trigger/([0-9]+)/pulse/min">
          <desc lang="en">Shortest pulse width that triggers the pulse trigger, in seconds.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
      </branchRule>
      <branchRule match="trigger/([0-9]+)/grid">
        <leafRule match="trigger/([0-9]+)/grid/mode">
          <desc lang="en">How the recorded data is placed on the grid points: 1 nearest point, 2 linear interpolation, 4 no resampling of the fastest signal.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="trigger/([0-9]+)/grid/repetitions">
          <desc lang="en">Number of grids that are averaged.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="trigger/([0-9]+)/grid/operation">
          <desc lang="en">How repeated grids are combined: 0 replace, 1 average.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="trigger/([0-9]+)/grid/cols">
          <desc lang="en">Number of columns of the grid: the points of each row.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="trigger/([0-9]+)/grid/rows">
          <desc lang="en">Number of rows of the grid: the segments recorded per grid.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
        <leafRule match="trigger/([0-9]+)/grid/direction">
          <desc lang="en">The direction in which the rows are filled: 0 forward, 1 reverse, 2 bidirectional.</desc>
          <unit lang="en" unit="false"></unit>
        </leafRule>
      </branchRule>
    </branchRule>
  </branchRule>
  <branchRule match="zoomFFT">
    <leafRule match="zoomFFT/device">
      <desc lang="en">The device serial whose demodulator data is transformed, e.g. dev1234.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="zoomFFT/absolute">
      <desc lang="en">If enabled, the spectrum is shown against the absolute frequency instead of the offset from the demodulation frequency.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="zoomFFT/bit">
      <desc lang="en">Number of lines of the spectrum as a power of two: the FFT length is 2^bit.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="zoomFFT/endless">
      <desc lang="en">If enabled, spectra are calculated until the module is stopped with finish().</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="zoomFFT/loopcount">
      <desc lang="en">Number of spectra to calculate and average.</desc>
      <unit lang="en" unit="false">Number of spectra to calculate and average.</unit>
    </leafRule>
    <leafRule match="zoomFFT/mode">
      <desc lang="en">The quantity that is transformed.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">FFT(x+iy): the complex demodulator output.</desc>
      </option>
      <option value="1">
        <desc lang="en">FFT(R): the amplitude.</desc>
      </option>
      <option value="2">
        <desc lang="en">FFT(phase): the phase.</desc>
      </option>
      <option value="3">
        <desc lang="en">FFT(f): the oscillator frequency of a PLL.</desc>
      </option>
      <option value="4">
        <desc lang="en">FFT(dtheta/dt)/2pi: the derivative of the phase divided by 2 pi.</desc>
      </option>
    </leafRule>
    <leafRule match="zoomFFT/overlap">
      <desc lang="en">Overlap of successive data segments, from 0 (none) to 1.</desc>
      <unit lang="en" unit="false"></unit>
    </leafRule>
    <leafRule match="zoomFFT/window">
      <desc lang="en">The window function applied before the FFT.</desc>
      <unit lang="en" unit="false"></unit>
      <option value="0">
        <desc lang="en">Rectangular.</desc>
      </option>
      <option value="1">
        <desc lang="en">Hann (default).</desc>
      </option>
      <option value="2">
        <desc lang="en">Hamming.</desc>
      </option>
      <option value="3">
        <desc lang="en">Blackman Harris.</desc>
      </option>
    </leafRule>
    <branchRule match="zoomFFT/settling">
      <leafRule match="zoomFFT/settling/time">
        <desc lang="en">Minimum time to wait after a change of the demodulator settings.</desc>
        <unit lang="en" unit="true">Seconds</unit>
      </leafRule>
      <leafRule match="zoomFFT/settling/tc">
        <desc lang="en">Minimum settling time in multiples of the demodulator time constant.</desc>
        <unit lang="en" unit="true">TC</unit>
      </leafRule>
    </branchRule>
  </branchRule>
</nodeProps>
)QMXML";
  // sizeof gives the array length including the terminating null character that every string
  // literal gets. Subtracting 1 makes the view end at the last real character, the newline after
  // the closing tag. For a literal such as "ab", sizeof is 3 and the view length is 2. The length
  // is fixed at compile time, so the text is not scanned for a null at run time. The byte just
  // past the view is that null, so data() of the returned view can also be passed where a
  // null-terminated string is expected.
  return std::string_view(kDocument, sizeof(kDocument) - 1);
}

}  // namespace quelmar
