#pragma once
// The tag under which a stack-trace text rides along with a QMException. Kept out of
// QMException.h: boost::error_info needs boost/exception/info.hpp, which would triple
// the preprocessed size of every file that throws. Include it only where a trace is
// attached or read.
#include <boost/exception/info.hpp>

#include <string>

namespace quelmar {

/// Tag under which a stack-trace text may be attached (exception << tag_stack_trace_info(text));
/// formatExceptionReport prints it.
struct tag_stack_trace;
using tag_stack_trace_info = boost::error_info<tag_stack_trace, std::string>;

}  // namespace quelmar
