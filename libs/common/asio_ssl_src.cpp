// Asio's TLS layer, compiled once like the rest of Asio (asio_src.cpp); only programs that use TLS link it
// in.
#include <boost/asio/ssl/impl/src.hpp>
