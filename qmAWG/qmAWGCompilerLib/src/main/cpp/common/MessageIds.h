#pragma once
// The numbers of the message catalog (ErrorMessages.cpp) by name: call sites say which
// message they give, and each keeps its number, which tests and users may know it by.
namespace quelmar {
namespace msg {

/// "%1% command without valid register"
constexpr int kCommandWithoutValidRegister = 0;
/// "opcode %1% register %2% not given"
constexpr int kOpcodeRegisterNotGiven = 1;
/// "opcode %1% value %2% not given"
constexpr int kOpcodeValueNotGiven = 2;
/// "register does not exist"
constexpr int kRegisterDoesNotExist = 3;
/// "instruction %1% (opcode %2%) expects at least %3% argument(s), %4% argument(s) given"
constexpr int kInstructionOpcodeExpectsLeastArgumentsArguments = 4;
/// "value %1% out of range for %2% digits"
constexpr int kValueOutRangeDigits = 5;
/// "addr, subr, andr, orr and xnorr expect exactly 2 arguments"
constexpr int kAddrSubrAndrOrrXnorrExpect = 6;
/// "instruction %1% (opcode %2%) expects %3% arguments"
constexpr int kInstructionOpcodeExpectsArguments = 7;
/// "wrong argument type, expected register"
constexpr int kWrongArgumentTypeExpectedRegister = 8;
/// "wrong argument type, expected value"
constexpr int kWrongArgumentTypeExpectedValue = 9;
/// "user register does not exist, just %1% registers available"
constexpr int kUserRegisterDoesNotExistRegisters = 10;
/// "%1% is not a valid opcode"
constexpr int kNotValidOpcode = 11;
/// "program is too large to fit into memory - has %1% instructions, maximum is %2%"
constexpr int kProgramTooLargeFitIntoMemory = 12;
/// "arrays are just supported with type wave"
constexpr int kArraysSupportedTypeWave = 13;
/// "an array index always needs to be a const or cvar value"
constexpr int kArrayIndexAlwaysNeedsConstCvar = 14;
/// "the array index is out of the array range"
constexpr int kArrayIndexOutArrayRange = 15;
/// "can't logically invert a variable of type %1%"
constexpr int kCannotLogicallyInvertVariableType = 16;
/// "can't interpret %1% as boolean expression"
constexpr int kCannotInterpretBooleanExpression = 17;
/// "broken or empty %1% list detected"
constexpr int kBrokenEmptyListDetected = 18;
/// "tried to free a NULL pointer"
constexpr int kTriedFreeNULLPointer = 19;
/// "tried to free a modified memory pointer"
constexpr int kTriedFreeModifiedMemoryPointer = 20;
/// "cache memory full"
constexpr int kCacheMemoryFull = 21;
/// "tried to play a NULL pointer"
constexpr int kTriedPlayNULLPointer = 22;
/// "case needs to be a const"
constexpr int kCaseNeedsConst = 23;
/// "redefined case %1%"
constexpr int kRedefinedCase = 24;
/// "redefined default case"
constexpr int kRedefinedDefaultCase = 25;
/// "required to define a case before any statement"
constexpr int kRequiredDefineCaseBeforeAnyStatement = 26;
/// "case has to be a positive natural number, %1% not valid"
constexpr int kCasePositiveNaturalNumberNotValid = 27;
/// "case should be a natural number, gets rounded from %1% to %2%"
constexpr int kCaseShouldNaturalNumberGetsRounded = 28;
/// "case should only be called out of a switch statment"
constexpr int kCaseShouldCalledOutSwitchStatment = 29;
/// "could not compress sections in output file '%1%'"
constexpr int kCouldNotCompressSectionsOutputFile = 30;
/// "conditional expression expects a var, cvar or const argument"
constexpr int kConditionalExpressionExpectsVarCvarConst = 31;
/// "tried to modify const value"
constexpr int kTriedModifyConstValue = 32;
/// "expected a command"
constexpr int kExpectedCommand = 33;
/// "this command will never be reached"
constexpr int kCommandWillNeverReached = 34;
/// "CSV file '%1%' has an inconsistent number of channels"
constexpr int kCSVFileInconsistentNumberChannels = 35;
/// "wrong value in CSV file '%1%' (line %2%), only numerical values are allowed"
constexpr int kWrongValueCSVFileLineNumerical = 36;
/// "value in CSV file '%1%' (line %2%) out of range"
constexpr int kValueCSVFileLineOutRange = 37;
/// "%1% expects a var or const argument"
constexpr int kExpectsVarConstArgument = 38;
/// "invalid device nr %1%, just %2% devices activated"
constexpr int kInvalidDeviceNrDevicesActivated = 39;
/// "division by zero"
constexpr int kDivisionZero = 40;
/// "can't divide a const by a wave"
constexpr int kCannotDivideConstWave = 41;
/// "nothing to write, empty input"
constexpr int kNothingWriteEmptyInput = 42;
/// "empty operation, something went wrong"
constexpr int kEmptyOperationSomethingWentWrong = 43;
/// "waveforms are not fitting into cache memory, load not aligned across AWGs - every play will be p..."
constexpr int kWaveformsNotFittingIntoCacheMemory = 44;
/// "function '%1%' called with logical value instead of cycle count"
constexpr int kFunctionCalledLogicalValueInsteadCycle = 45;
/// "function '%1%' is deprecated, please use '%2%'"
constexpr int kFunctionDeprecatedPleaseUse = 46;
/// "function '%1%' is deprecated, please use '%2%' or '%3%'"
constexpr int kFunctionDeprecatedPleaseUseEither = 47;
/// "function '%1%' is deprecated"
constexpr int kFunctionDeprecated = 48;
/// "function '%1% %2%%3%' is empty"
constexpr int kFunctionEmpty = 49;
/// "function '%1%' expects at least %2% argument(s), %3% arguments given"
constexpr int kFunctionExpectsLeastArgumentsArgumentsGiven = 50;
/// "function '%1%' expects (const) as argument"
constexpr int kFunctionExpectsConstArgument = 51;
/// "function '%1%' expects (const, const) as arguments"
constexpr int kFunctionExpectsConstConstArguments = 52;
/// "function '%1%' expects no arguments"
constexpr int kFunctionExpectsNoArguments = 53;
/// "function '%1%' expects a single const, cvar or var argument"
constexpr int kFunctionExpectsSingleConstCvarVar = 54;
/// "invalid argument type %1% in function '%2%'; expects argument '%3%' to be %4%"
constexpr int kInvalidArgumentTypeFunctionExpectsArgument = 55;
/// "function does not have a name"
constexpr int kFunctionDoesNotName = 56;
/// "function '%1%' reaches end without returning a %2%"
constexpr int kFunctionReachesEndWithoutReturning = 57;
/// "function '%1%' not supported on %2% devices"
constexpr int kFunctionNotSupportedDevices = 58;
/// "function '%1%' expects only const arguments"
constexpr int kFunctionExpectsConstArguments = 59;
/// "function '%1%' is a predefined function and cannot be overwritten"
constexpr int kFunctionPredefinedFunctionCannotOverwritten = 60;
/// "function '%1%' not found, possible alternatives are"
constexpr int kFunctionNotFoundPossibleAlternatives = 61;
/// "function '%1%' expects %2% argument(s), %3% argument(s) given"
constexpr int kUserFunctionExpectsArguments = 62;
/// "function '%1%' expects a string or wave as first argument"
constexpr int kFunctionExpectsStringWaveFirstArgument = 63;
/// "function '%1%' expects a const as second argument"
constexpr int kFunctionExpectsConstSecondArgument = 64;
/// "function '%1%' expects just waveforms (string or wave) as arguments"
constexpr int kFunctionExpectsWaveformsStringWaveArguments = 65;
/// "function 'add' expects more than one waveform (string or wave)"
constexpr int kFunctionAddExpectsMoreThanOne = 66;
/// "%1% has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"
constexpr int kHigherAmplitudeThanWaveformAmplitudeWill = 67;
/// "argument %1% of %2% must be a const"
constexpr int kArgumentMustConst = 68;
/// "argument %1% of %2% must be a string"
constexpr int kArgumentMustString = 69;
/// "argument %1% of %2% is out of the allowed range of -1.0 to 1.0"
constexpr int kArgumentOutAllowedRange = 70;
/// "argument %1% of %2% is greater than the waveform length"
constexpr int kArgumentGreaterThanWaveformLength = 71;
/// "join expects at least 2 waveforms"
constexpr int kJoinExpectsLeastWaveforms = 72;
/// "tried to '%1%' the unknown waveform '%2%'"
constexpr int kTriedUnknownWaveform = 73;
/// "called function '%1%' without arguments; string or const arguments expected"
constexpr int kCalledFunctionWithoutArgumentsStringConst = 74;
/// "function '%1%' expects %2% argument(s), %3% argument(s) given"
constexpr int kFunctionExpectsArguments = 75;
/// "function '%1%' expects %2% or %3% arguments, %4% argument(s) given"
constexpr int kFunctionExpectsArgumentsInRange = 76;
/// "argument %1% of %2% must be positive"
constexpr int kArgumentMustPositive = 77;
/// "argument %1% of %2% is larger than the waveform length"
constexpr int kArgumentLargerThanWaveformLength = 78;
/// "argument %1% of %2% out of range, %3% overflow"
constexpr int kArgumentOutRangeOverflow = 79;
/// "argument %1% of %2% is not allowed to be 0"
constexpr int kArgumentNotAllowed = 80;
/// "%3% value %1% is larger than the maximum possible value 3, will be capped to %2%"
constexpr int kValueLargerThanMaximumPossibleValue = 81;
/// "%2% value %1% must be 1 or 2"
constexpr int kValueMust = 82;
/// "argument %1%, LFSR initial value, can't be 0"
constexpr int kArgumentLFSRInitialValueCannot = 83;
/// "generate(string, const...) expects a string as first argument"
constexpr int kGenerateStringConstExpectsStringFirst = 84;
/// "%1% can't be called with var arguments"
constexpr int kCannotCalledVarArguments = 85;
/// "getUserReg expects exactly one const argument"
constexpr int kGetUserRegExpectsExactlyOneConstArgument = 86;
/// "getUserReg register arguments must be in the range of 0 to 15"
constexpr int kGetUserRegRegisterArgumentsMustRange = 87;
/// "getCnt expects exactly one const argument"
constexpr int kGetCntExpectsExactlyOneConstArgument = 88;
/// "getCnt counter argument must be either 0 or 1"
constexpr int kGetCntCounterArgumentMustEither = 89;
/// "getSweeperLength expects zero arguments or a single const argument"
constexpr int kGetSweeperLengthExpectsZeroArgumentsSingleConst = 90;
/// "getSweeperLength argument must be 1"
constexpr int kGetSweeperLengthArgumentMust = 91;
/// "Input file '%1%' does not exist"
constexpr int kInputFileDoesNotExist = 92;
/// "no such file or directory: '%1%'"
constexpr int kNoSuchFileDirectory = 93;
/// "can't decrement %1% value %2%"
constexpr int kCannotDecrementValue = 94;
/// "can't increment %1% value %2%"
constexpr int kCannotIncrementValue = 95;
/// "can't add variables of type %1% and %2%"
constexpr int kCannotAddVariablesType = 96;
/// "can't subtract variables of type %1% and %2%"
constexpr int kCannotSubtractVariablesType = 97;
/// "only const or var types can be inverted, %1% given"
constexpr int kConstVarTypesInvertedGiven = 98;
/// "label '%1%' not found"
constexpr int kLabelNotFound = 99;
/// "lock expects exactly one argument"
constexpr int kLockExpectsExactlyOneArgument = 100;
/// "it's just possible to lock variables of type wave"
constexpr int kPossibleLockVariablesTypeWave = 101;
/// "too many iterations to unroll this loop, use a const variable for infinite loop or a var variabl..."
constexpr int kTooManyIterationsUnrollLoopUse = 102;
/// "only const or var types can be negated, %1% given"
constexpr int kConstVarTypesNegatedGiven = 103;
/// "operation without operator, something went wrong"
constexpr int kOperationWithoutOperatorSomethingWentWrong = 104;
/// "no valid argument for branch command"
constexpr int kNoValidArgumentBranchCommand = 105;
/// "node '%1%' can only be written using setDouble"
constexpr int kNodeWrittenUsingSetDouble = 106;
/// "node '%1%' requires an %2% value, therefore the double precision is lost"
constexpr int kNodeRequiresValueThereforeDoublePrecision = 107;
/// "frequency node '%1%' can only be set using a const or cvar"
constexpr int kFrequencyNodeSetUsingConstCvar = 108;
/// "node '%1%' doesn't exist"
constexpr int kNodeDoesNotExist = 109;
/// "const or var types can be logically inverted, %1% given"
constexpr int kConstVarTypesLogicallyInvertedGiven = 110;
/// "%1%: invalid argument"
constexpr int kInvalidArgument = 111;
/// "function '%1%' accepts a single argument"
constexpr int kFunctionAcceptsSingleArgument = 113;
/// "function '%1%' accepts exactly two arguments"
constexpr int kFunctionAcceptsExactlyTwoArguments = 114;
/// "a var variable can just be multiplied with a natural number"
constexpr int kVarVariableMultipliedNaturalNumber = 115;
/// "Could not write to file '%1%': invalid path or filename"
constexpr int kCouldNotWriteFileInvalidPath = 116;
/// "can't assign a %1% to a %2% variable"
constexpr int kCannotAssignVariable = 117;
/// "can't multiply a %1% and a %2% variable"
constexpr int kCannotMultiplyVariable = 118;
/// "can't divide a %1% and a %2% variable"
constexpr int kCannotDivideVariable = 119;
/// "can't apply modulo on a %1% with a %2% variable"
constexpr int kCannotApplyModuloVariable = 120;
/// "can't apply bitwise AND on a %1% and a %2% variable"
constexpr int kCannotApplyBitwiseANDVariable = 121;
/// "can't apply bitwise OR on a %1% and a %2% variable"
constexpr int kCannotApplyBitwiseORVariable = 122;
/// "can't combine variables of type %1% and %2%"
constexpr int kCannotCombineVariablesType = 123;
/// "can't compare data type %1% with %2%"
constexpr int kCannotCompareDataType = 124;
/// "no valid operation type"
constexpr int kNoValidOperationType = 125;
/// "%1% offset is higher than the waveform length itself"
constexpr int kOffsetHigherThanWaveformLengthItself = 126;
/// "%1% expects an offset and a length, just one parameter given"
constexpr int kExpectsOffsetLengthOneParameterGiven = 127;
/// "%1% length is too long for the given offset"
constexpr int kLengthTooLongGivenOffset = 128;
/// "%1% expects the number of samples to play as a const argument"
constexpr int kExpectsNumberSamplesPlayConstArgument = 129;
/// "%1% expects the address within the waveform as const or var argument"
constexpr int kExpectsAddressWithinWaveformConstVar = 130;
/// "%1% length is 0, no wave will be played"
constexpr int kLengthNoWaveWillPlayed = 131;
/// "%1% expects the name of the waveform as a string or wave"
constexpr int kExpectsNameWaveformStringWave = 132;
/// "%1% expects at most %2% channels, %3% given"
constexpr int kExpectsMostChannelsGiven = 133;
/// "%1% sample rate can only be described with a const, not with a %2%"
constexpr int kSampleRateDescribedConstNot = 134;
/// "%1% sample rate can not be greater than 14.0 MHz"
constexpr int kSampleRateNotGreaterThanMHz = 135;
/// "playDIOWave sample rate can not be greater than 450 MHz"
constexpr int kPlayDIOWaveSampleRateNotGreaterThan = 136;
/// "prefetch Error: %1%"
constexpr int kPrefetchError = 137;
/// "invalid identifier while placing the fetch and play commands"
constexpr int kInvalidIdentifierWhilePlacingFetchPlay = 138;
/// "tried to swap two not connected nodes"
constexpr int kTriedSwapTwoNotConnectedNodes = 139;
/// "explicit prefetch is not supported on this HW type"
constexpr int kExplicitPrefetchNotSupportedHWType = 140;
/// "function '%1%' expected more arguments with the given string"
constexpr int kFunctionExpectedMoreArgumentsGivenString = 141;
/// "function '%1%' expected less arguments with the given string"
constexpr int kFunctionExpectedLessArgumentsGivenString = 142;
/// "function '%1%' can't interpret the format of the given string"
constexpr int kFunctionCannotInterpretFormatGivenString = 143;
/// "function '%1%' expects %2% arguments, %3% given"
constexpr int kFunctionExpectsArgumentsGiven = 144;
/// "function '%1%' can't have a var argument with a %2% return value"
constexpr int kFunctionCannotVarArgumentReturnValue = 145;
/// "tried to define '%1%' but it is already defined"
constexpr int kTriedDefineButAlreadyDefined = 146;
/// "run out of free registers, please reduce complexity"
constexpr int kRunOutFreeRegistersPleaseReduce = 147;
/// "return statement not in a function"
constexpr int kReturnStatementNotFunction = 148;
/// "type mismatch, can't read %1% as %2%"
constexpr int kTypeMismatchCannotRead = 149;
/// "type mismatch, can't write %1% to %2%"
constexpr int kTypeMismatchCannotWrite = 150;
/// "tried to access uninitialized variable '%1%'"
constexpr int kTriedAccessUninitializedVariable = 151;
/// "tried to access unknown variable '%1%'"
constexpr int kTriedAccessUnknownVariable = 152;
/// "expected a return value of type %1% but no value given"
constexpr int kExpectedReturnValueTypeButNo = 153;
/// "return label stack is empty"
constexpr int kReturnLabelStackEmpty = 154;
/// "expected no return value but value of type %1% given"
constexpr int kExpectedNoReturnValueButValue = 155;
/// "expected a return value of type %1%, %2% given"
constexpr int kExpectedReturnValueTypeGiven = 156;
/// "invalid return argument"
constexpr int kInvalidReturnArgument = 157;
/// "repeat only accepts non-negative number of repetitions"
constexpr int kRepeatAcceptsNonNegativeNumberRepetitions = 158;
/// "setDouble expects 2 or 3 arguments"
constexpr int kSetDoubleExpectsArguments = 159;
/// "setDouble expects a string as first argument, %1% given"
constexpr int kSetDoubleExpectsStringFirstArgumentGiven = 160;
/// "setDouble expects a var or const as second argument, %1% given"
constexpr int kSetDoubleExpectsVarConstSecondArgument = 161;
/// "setDouble expects a const as third argument, %1% given"
constexpr int kSetDoubleExpectsConstThirdArgumentGiven = 162;
/// "setInt expects 2 arguments"
constexpr int kSetIntExpectsArguments = 163;
/// "setInt expects a string as first argument, %1% given"
constexpr int kSetIntExpectsStringFirstArgumentGiven = 164;
/// "setInt expects a var or const as second argument, %1% given"
constexpr int kSetIntExpectsVarConstSecondArgument = 165;
/// "setRate expects a const argument"
constexpr int kSetRateExpectsConstArgument = 166;
/// "setRate expects just one const argument"
constexpr int kSetRateExpectsOneConstArgument = 167;
/// "setPrecompClear expects a const argument"
constexpr int kSetPrecompClearExpectsConstArgument = 168;
/// "setPrecompClear expects just one const argument"
constexpr int kSetPrecompClearExpectsOneConstArgument = 169;
/// "setUserReg expects a const as first argument"
constexpr int kSetUserRegExpectsConstFirstArgument = 170;
/// "setUserReg register must be in the range of 0 to 15"
constexpr int kSetUserRegRegisterMustRange = 171;
/// "setUserReg expects exactly two arguments"
constexpr int kSetUserRegExpectsExactlyTwoArguments = 172;
/// "setUserReg expects a var or const as second argument"
constexpr int kSetUserRegExpectsVarConstSecondArgument = 173;
/// "setTrigger expects a single const or var argument"
constexpr int kSetTriggerExpectsSingleConstVarArgument = 174;
/// "can't shift a %1% variable depending on a %2%"
constexpr int kCannotShiftVariableDepending = 175;
/// "%1% statement is not supported"
constexpr int kStatementNotSupported = 176;
/// "switch statement contains no case statements and will, therefore, be ignored"
constexpr int kSwitchStatementContainsNoCaseStatements = 177;
/// "'%1%' index must be %2%"
constexpr int kIndexMust = 178;
/// "undefined value, out of range"
constexpr int kUndefinedValueOutRange = 179;
/// "calling unknown function '%1%'"
constexpr int kCallingUnknownFunction = 180;
/// "unknown target device '%1%'"
constexpr int kUnknownTargetDevice = 181;
/// "unlock expects exactly one argument"
constexpr int kUnlockExpectsExactlyOneArgument = 182;
/// "it's just possible to unlock variables of type wave"
constexpr int kPossibleUnlockVariablesTypeWave = 183;
/// "division is not supported for var, only for const"
constexpr int kDivisionNotSupportedVarConst = 184;
/// "can't assign the type-less variable '%1%'"
constexpr int kCannotAssignTypeLessVariable = 185;
/// "using vect with more that %1% arguments is discouraged, use CSV files to define your waveforms i..."
constexpr int kUsingVectMoreArgumentsDiscouragedUse = 186;
/// "wait expects a positive argument"
constexpr int kWaitExpectsPositiveArgument = 187;
/// "waveform '%1%' does not exist"
constexpr int kWaveformDoesNotExist = 188;
/// "can't modify a %1% variable depending on a var"
constexpr int kCannotModifyVariableDependingVar = 189;
/// "inconsistent number of channels in waveform %1% command (waveform %2% has %3%, expected %4%)"
constexpr int kInconsistentNumberChannelsWaveformCommandWaveform = 190;
/// "waveform '%1%' size %2% is not aligned to %3% samples and will be zero-extended to %4% samples"
constexpr int kWaveformSizeNotAlignedSamplesWill = 191;
/// "waveform '%1%' cut down to playable length from %2% to %3% samples (should be a multiple of 8 sa..."
constexpr int kWaveformCutDownPlayableLengthSamples = 192;
/// "the given waveforms are not of same length, shorter waveforms will be filled with zeros to match..."
constexpr int kGivenWaveformsNotSameLengthShorter = 193;
/// "no waveform with the name '%1%' found"
constexpr int kNoWaveformNameFound = 194;
/// "tried to access uninitialized waveform"
constexpr int kTriedAccessUninitializedWaveform = 195;
/// "wave %1% is not unique, %2% used"
constexpr int kWaveNotUniqueUsed = 196;
/// "can't play channel %1%, valid values for channel are from 1 to %2%"
constexpr int kCannotPlayChannelValidValuesChannel = 197;
/// "wave '%1%' expected to have %2% channel(s) but has %3%"
constexpr int kWaveExpectedChannelsBut = 198;
/// "mixing of numbered and unnumbered channels [ %1%(1,w1,w2) ] is not allowed"
constexpr int kMixingNumberedUnnumberedChannelsNotAllowed = 199;
/// "no waveform found in function %1%"
constexpr int kNoWaveformFoundFunction = 200;
/// "Channel %1% has been defined multiple times"
constexpr int kChannelBeenDefinedMultipleTimes = 201;
/// "number of waveforms in wavetable is too large - has %1% waveforms, maximum is %2%"
constexpr int kNumberWaveformsWavetableTooLargeWaveforms = 202;
/// "XOR operations are not supported"
constexpr int kXOROperationsNotSupported = 203;
/// "setWaveDIO expects a const as the first argument"
constexpr int kSetWaveDIOExpectsConstFirstArgument = 204;
/// "setWaveDIO waveform too long; cache memory full"
constexpr int kSetWaveDIOWaveformTooLongCacheMemory = 205;
/// "minimal waveform length for playWaveDigTrigger() command is %1% samples"
constexpr int kMinimalWaveformLengthPlayWaveDigTriggerCommandSamples = 206;
/// "minimal waveform length is %1% samples"
constexpr int kMinimalWaveformLengthSamples = 207;
/// "unexpected error"
constexpr int kUnexpectedError = 208;

}  // namespace msg
}  // namespace quelmar
