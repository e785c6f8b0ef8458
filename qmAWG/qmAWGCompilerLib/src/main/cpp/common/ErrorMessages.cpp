/*
 * Holds the compiler's message catalog as a fixed table of number and text pairs, and turns a
 * message number plus arguments into finished text. errorMessages copies the table into a map
 * once, on its first call. formatArgs looks the number up in that map, hands the text to
 * Boost.Format and passes it each argument through feed. feed unpacks the tagged ErrorMessageArg
 * into its real C++ type, so the stream prints it in that type's own way. Arguments fill %1%, %2%,
 * ... in the order they are given, wherever those placeholders stand in the text, and a bad number
 * or a wrong argument count raises an exception rather than yielding partial text.
 */
#include "ErrorMessages.h"

#include <boost/format.hpp>

#include <iterator>
#include <stdexcept>
#include <utility>

namespace quelmar {
namespace errorMessagesDetail {

// The catalog in number order. Number 112 is not used.
const std::pair<int, const char*> kCatalog[] = {
    {0, "%1% command without valid register"},
    {1, "opcode %1% register %2% not given"},
    {2, "opcode %1% value %2% not given"},
    {3, "register does not exist"},
    {4, "instruction %1% (opcode %2%) expects at least %3% argument(s), %4% argument(s) given"},
    {5, "value %1% out of range for %2% digits"},
    {6, "addr, subr, andr, orr and xnorr expect exactly 2 arguments"},
    {7, "instruction %1% (opcode %2%) expects %3% arguments"},
    {8, "wrong argument type, expected register"},
    {9, "wrong argument type, expected value"},
    {10, "user register does not exist, just %1% registers available"},
    {11, "%1% is not a valid opcode"},
    {12, "program is too large to fit into memory - has %1% instructions, maximum is %2%"},
    {13, "arrays are just supported with type wave"},
    {14, "an array index always needs to be a const or cvar value"},
    {15, "the array index is out of the array range"},
    {16, "can't logically invert a variable of type %1%"},
    {17, "can't interpret %1% as boolean expression"},
    {18, "broken or empty %1% list detected"},
    {19, "tried to free a NULL pointer"},
    {20, "tried to free a modified memory pointer"},
    {21, "cache memory full"},
    {22, "tried to play a NULL pointer"},
    {23, "case needs to be a const"},
    {24, "redefined case %1%"},
    {25, "redefined default case"},
    {26, "required to define a case before any statement"},
    {27, "case has to be a positive natural number, %1% not valid"},
    {28, "case should be a natural number, gets rounded from %1% to %2%"},
    {29, "case should only be called out of a switch statment"},
    {30, "could not compress sections in output file '%1%'"},
    {31, "conditional expression expects a var, cvar or const argument"},
    {32, "tried to modify const value"},
    {33, "expected a command"},
    {34, "this command will never be reached"},
    {35, "CSV file '%1%' has an inconsistent number of channels"},
    {36, "wrong value in CSV file '%1%' (line %2%), only numerical values are allowed"},
    {37, "value in CSV file '%1%' (line %2%) out of range"},
    {38, "%1% expects a var or const argument"},
    {39, "invalid device nr %1%, just %2% devices activated"},
    {40, "division by zero"},
    {41, "can't divide a const by a wave"},
    {42, "nothing to write, empty input"},
    {43, "empty operation, something went wrong"},
    {44, "waveforms are not fitting into cache memory, load not aligned across AWGs - every play will be "
         "prepended by sync"},
    {45, "function '%1%' called with logical value instead of cycle count"},
    {46, "function '%1%' is deprecated, please use '%2%'"},
    {47, "function '%1%' is deprecated, please use '%2%' or '%3%'"},
    {48, "function '%1%' is deprecated"},
    {49, "function '%1% %2%%3%' is empty"},
    {50, "function '%1%' expects at least %2% argument(s), %3% arguments given"},
    {51, "function '%1%' expects (const) as argument"},
    {52, "function '%1%' expects (const, const) as arguments"},
    {53, "function '%1%' expects no arguments"},
    {54, "function '%1%' expects a single const, cvar or var argument"},
    {55, "invalid argument type %1% in function '%2%'; expects argument '%3%' to be %4%"},
    {56, "function does not have a name"},
    {57, "function '%1%' reaches end without returning a %2%"},
    {58, "function '%1%' not supported on %2% devices"},
    {59, "function '%1%' expects only const arguments"},
    {60, "function '%1%' is a predefined function and cannot be overwritten"},
    {61, "function '%1%' not found, possible alternatives are"},
    {62, "function '%1%' expects %2% argument(s), %3% argument(s) given"},
    {63, "function '%1%' expects a string or wave as first argument"},
    {64, "function '%1%' expects a const as second argument"},
    {65, "function '%1%' expects just waveforms (string or wave) as arguments"},
    {66, "function 'add' expects more than one waveform (string or wave)"},
    {67, "%1% has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"},
    {68, "argument %1% of %2% must be a const"},
    {69, "argument %1% of %2% must be a string"},
    {70, "argument %1% of %2% is out of the allowed range of -1.0 to 1.0"},
    {71, "argument %1% of %2% is greater than the waveform length"},
    {72, "join expects at least 2 waveforms"},
    {73, "tried to '%1%' the unknown waveform '%2%'"},
    {74, "called function '%1%' without arguments; string or const arguments expected"},
    {75, "function '%1%' expects %2% argument(s), %3% argument(s) given"},
    {76, "function '%1%' expects %2% or %3% arguments, %4% argument(s) given"},
    {77, "argument %1% of %2% must be positive"},
    {78, "argument %1% of %2% is larger than the waveform length"},
    {79, "argument %1% of %2% out of range, %3% overflow"},
    {80, "argument %1% of %2% is not allowed to be 0"},
    {81, "%3% value %1% is larger than the maximum possible value 3, will be capped to %2%"},
    {82, "%2% value %1% must be 1 or 2"},
    {83, "argument %1%, LFSR initial value, can't be 0"},
    {84, "generate(string, const...) expects a string as first argument"},
    {85, "%1% can't be called with var arguments"},
    {86, "getUserReg expects exactly one const argument"},
    {87, "getUserReg register arguments must be in the range of 0 to 15"},
    {88, "getCnt expects exactly one const argument"},
    {89, "getCnt counter argument must be either 0 or 1"},
    {90, "getSweeperLength expects zero arguments or a single const argument"},
    {91, "getSweeperLength argument must be 1"},
    {92, "Input file '%1%' does not exist"},
    {93, "no such file or directory: '%1%'"},
    {94, "can't decrement %1% value %2%"},
    {95, "can't increment %1% value %2%"},
    {96, "can't add variables of type %1% and %2%"},
    {97, "can't subtract variables of type %1% and %2%"},
    {98, "only const or var types can be inverted, %1% given"},
    {99, "label '%1%' not found"},
    {100, "lock expects exactly one argument"},
    {101, "it's just possible to lock variables of type wave"},
    {102, "too many iterations to unroll this loop, use a const variable for infinite loop or a var variable "
          "for this many iterations"},
    {103, "only const or var types can be negated, %1% given"},
    {104, "operation without operator, something went wrong"},
    {105, "no valid argument for branch command"},
    {106, "node '%1%' can only be written using setDouble"},
    {107, "node '%1%' requires an %2% value, therefore the double precision is lost"},
    {108, "frequency node '%1%' can only be set using a const or cvar"},
    {109, "node '%1%' doesn't exist"},
    {110, "const or var types can be logically inverted, %1% given"},
    {111, "%1%: invalid argument"},
    {113, "function '%1%' accepts a single argument"},
    {114, "function '%1%' accepts exactly two arguments"},
    {115, "a var variable can just be multiplied with a natural number"},
    {116, "Could not write to file '%1%': invalid path or filename"},
    {117, "can't assign a %1% to a %2% variable"},
    {118, "can't multiply a %1% and a %2% variable"},
    {119, "can't divide a %1% and a %2% variable"},
    {120, "can't apply modulo on a %1% with a %2% variable"},
    {121, "can't apply bitwise AND on a %1% and a %2% variable"},
    {122, "can't apply bitwise OR on a %1% and a %2% variable"},
    {123, "can't combine variables of type %1% and %2%"},
    {124, "can't compare data type %1% with %2%"},
    {125, "no valid operation type"},
    {126, "%1% offset is higher than the waveform length itself"},
    {127, "%1% expects an offset and a length, just one parameter given"},
    {128, "%1% length is too long for the given offset"},
    {129, "%1% expects the number of samples to play as a const argument"},
    {130, "%1% expects the address within the waveform as const or var argument"},
    {131, "%1% length is 0, no wave will be played"},
    {132, "%1% expects the name of the waveform as a string or wave"},
    {133, "%1% expects at most %2% channels, %3% given"},
    {134, "%1% sample rate can only be described with a const, not with a %2%"},
    {135, "%1% sample rate can not be greater than 14.0 MHz"},
    {136, "playDIOWave sample rate can not be greater than 450 MHz"},
    {137, "prefetch Error: %1%"},
    {138, "invalid identifier while placing the fetch and play commands"},
    {139, "tried to swap two not connected nodes"},
    {140, "explicit prefetch is not supported on this HW type"},
    {141, "function '%1%' expected more arguments with the given string"},
    {142, "function '%1%' expected less arguments with the given string"},
    {143, "function '%1%' can't interpret the format of the given string"},
    {144, "function '%1%' expects %2% arguments, %3% given"},
    {145, "function '%1%' can't have a var argument with a %2% return value"},
    {146, "tried to define '%1%' but it is already defined"},
    {147, "run out of free registers, please reduce complexity"},
    {148, "return statement not in a function"},
    {149, "type mismatch, can't read %1% as %2%"},
    {150, "type mismatch, can't write %1% to %2%"},
    {151, "tried to access uninitialized variable '%1%'"},
    {152, "tried to access unknown variable '%1%'"},
    {153, "expected a return value of type %1% but no value given"},
    {154, "return label stack is empty"},
    {155, "expected no return value but value of type %1% given"},
    {156, "expected a return value of type %1%, %2% given"},
    {157, "invalid return argument"},
    {158, "repeat only accepts non-negative number of repetitions"},
    {159, "setDouble expects 2 or 3 arguments"},
    {160, "setDouble expects a string as first argument, %1% given"},
    {161, "setDouble expects a var or const as second argument, %1% given"},
    {162, "setDouble expects a const as third argument, %1% given"},
    {163, "setInt expects 2 arguments"},
    {164, "setInt expects a string as first argument, %1% given"},
    {165, "setInt expects a var or const as second argument, %1% given"},
    {166, "setRate expects a const argument"},
    {167, "setRate expects just one const argument"},
    {168, "setPrecompClear expects a const argument"},
    {169, "setPrecompClear expects just one const argument"},
    {170, "setUserReg expects a const as first argument"},
    {171, "setUserReg register must be in the range of 0 to 15"},
    {172, "setUserReg expects exactly two arguments"},
    {173, "setUserReg expects a var or const as second argument"},
    {174, "setTrigger expects a single const or var argument"},
    {175, "can't shift a %1% variable depending on a %2%"},
    {176, "%1% statement is not supported"},
    {177, "switch statement contains no case statements and will, therefore, be ignored"},
    {178, "'%1%' index must be %2%"},
    {179, "undefined value, out of range"},
    {180, "calling unknown function '%1%'"},
    {181, "unknown target device '%1%'"},
    {182, "unlock expects exactly one argument"},
    {183, "it's just possible to unlock variables of type wave"},
    {184, "division is not supported for var, only for const"},
    {185, "can't assign the type-less variable '%1%'"},
    {186, "using vect with more that %1% arguments is discouraged, use CSV files to define your waveforms instead"},
    {187, "wait expects a positive argument"},
    {188, "waveform '%1%' does not exist"},
    {189, "can't modify a %1% variable depending on a var"},
    {190, "inconsistent number of channels in waveform %1% command (waveform %2% has %3%, expected %4%)"},
    {191, "waveform '%1%' size %2% is not aligned to %3% samples and will be zero-extended to %4% samples"},
    {192, "waveform '%1%' cut down to playable length from %2% to %3% samples (should be a multiple of 8 "
          "samples for single channel or 4 samples for dual channel waveforms)"},
    {193, "the given waveforms are not of same length, shorter waveforms will be filled with zeros to match "
          "the length of the longest waveform"},
    {194, "no waveform with the name '%1%' found"},
    {195, "tried to access uninitialized waveform"},
    {196, "wave %1% is not unique, %2% used"},
    {197, "can't play channel %1%, valid values for channel are from 1 to %2%"},
    {198, "wave '%1%' expected to have %2% channel(s) but has %3%"},
    {199, "mixing of numbered and unnumbered channels [ %1%(1,w1,w2) ] is not allowed"},
    {200, "no waveform found in function %1%"},
    {201, "Channel %1% has been defined multiple times"},
    {202, "number of waveforms in wavetable is too large - has %1% waveforms, maximum is %2%"},
    {203, "XOR operations are not supported"},
    {204, "setWaveDIO expects a const as the first argument"},
    {205, "setWaveDIO waveform too long; cache memory full"},
    {206, "minimal waveform length for playWaveDigTrigger() command is %1% samples"},
    {207, "minimal waveform length is %1% samples"},
    {208, "unexpected error"},
};

// Binds the next placeholder of text to arg. Each operator% on a Boost.Format object fills the
// lowest-numbered placeholder not yet bound, so the order of the calls decides which argument
// lands in %1%, %2% and so on. Example: message 81 fed 5, 3 and "amp" reads "amp value 5 is larger
// than the maximum possible value 3, will be capped to 3".
void feed(boost::format& text, const ErrorMessageArg& arg) {
  // Each of the five Kind values has its case, so every argument binds exactly one placeholder.
  // The union member each case reads is the one the matching constructor wrote.
  switch (arg.kind()) {
    // The text is reached through the pointer to the caller's string, which must still exist here.
    case ErrorMessageArg::Kind::Text:
      text % arg.text();
      break;
    case ErrorMessageArg::Kind::CText:
      // A stream refuses a null pointer; an absent text prints as nothing.
      text % (arg.ctext() != nullptr ? arg.ctext() : "");
      break;
    // Every signed integer type arrives widened to long long, so an int of -3 and a long of -3
    // both print as "-3".
    case ErrorMessageArg::Kind::Signed:
      text % arg.signedNumber();
      break;
    // Unsigned values keep their own range: a 64-bit std::size_t holding its largest value prints
    // as 18446744073709551615, not as -1.
    case ErrorMessageArg::Kind::Unsigned:
      text % arg.unsignedNumber();
      break;
    // Printed with the stream's defaults, which give six significant digits: 3.14159265 becomes
    // "3.14159", 1234567.0 becomes "1.23457e+06" and 2.0 becomes "2". A float has already been
    // widened to double by the constructor.
    case ErrorMessageArg::Kind::Real:
      text % arg.real();
      break;
  }
}

}  // namespace errorMessagesDetail

// Returns the catalog as a map from message number to format text, built once from kCatalog by the
// map's range constructor. The returned reference stays valid for the rest of the program.
const std::map<int, std::string>& ErrorMessages::errorMessages() {
  // Built on first use rather than by a static initialiser, so that a caller's own
  // static initialisation cannot find it empty.
  static const std::map<int, std::string> catalog(std::begin(errorMessagesDetail::kCatalog),
                                                  std::end(errorMessagesDetail::kCatalog));
  // Since C++11, concurrent first callers of a function-local static wait until its construction
  // has finished, so every caller sees the complete map; after that the map is only read.
  return catalog;
}

// Fills the text of message number with args in the order given. Example: number 62 with "f", 2
// and 3 gives "function 'f' expects 2 argument(s), 3 argument(s) given".
std::string ErrorMessages::formatArgs(int number, std::initializer_list<ErrorMessageArg> args) {
  const auto& catalog = errorMessages();
  const auto found = catalog.find(number);
  // A number absent from the table, such as 112, 209 or -1, throws here with the text the header
  // names, before any argument is fed.
  if (found == catalog.end()) throw std::out_of_range("map::at:  key not found");
  // The text is parsed here, and its %N% directives become positional slots. Message 49, which
  // uses %1%, %2% and %3%, therefore needs exactly three arguments.
  boost::format text(found->second);
  // With all error bits set, feeding one argument more than the text's highest placeholder throws
  // boost::io::too_many_args at that feed. Calling str() while a placeholder is still unbound
  // throws boost::io::too_few_args. Example: message 40, which has no placeholders, throws on its
  // first feed, and message 5 given only the value throws at str().
  text.exceptions(boost::io::all_error_bits);
  // The list's elements point at the caller's strings. Those strings live until the full
  // expression holding the format call ends, so they are still valid for every feed.
  for (const auto& arg : args) errorMessagesDetail::feed(text, arg);
  // The literal pieces joined with the bound arguments; no message number or newline is added.
  return text.str();
}

}  // namespace quelmar
