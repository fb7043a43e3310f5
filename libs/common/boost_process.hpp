#pragma once
// Boost.Process v2 on std::filesystem. In 1.81 its configuration header forgets two includes in that mode,
// and its launcher one more while Asio is compiled separately (Asio's throw_error), so every user of
// Boost.Process includes it through this header.

#include <boost/asio/detail/throw_error.hpp>
#include <boost/optional.hpp>
#include <boost/type_traits.hpp>

// After the three above, which they need.
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
