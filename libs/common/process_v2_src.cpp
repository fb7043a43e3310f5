// Boost.Process v2's environment code does not link header-only in 1.81: it is compiled once, here.
#include "common/boost_process.hpp"

#include <boost/process/v2/src.hpp>
