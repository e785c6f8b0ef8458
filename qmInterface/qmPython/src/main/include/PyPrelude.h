#pragma once
// First include of every file of the Python extension: Python's own headers must
// precede every standard header (they set feature macros), so Boost.Python, which
// includes them, comes before anything else.
#ifndef BOOST_ALLOW_DEPRECATED_HEADERS
// Boost.Python 1.74 still includes <boost/detail/iterator.hpp>; its note would
// drown every build log of this folder.
#define BOOST_ALLOW_DEPRECATED_HEADERS
#endif
#include <boost/python.hpp>
