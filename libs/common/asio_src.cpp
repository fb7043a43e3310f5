// Asio's compiled parts (the scheduler, the reactor, socket operations, error categories) are built once,
// here, instead of in every source that includes Asio: in the Debug build, BOOST_ASIO_SEPARATE_COMPILATION
// is set for every user of this library (CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
