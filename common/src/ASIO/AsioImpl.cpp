// The one translation unit that holds Boost.Asio's implementation; all other
// units see only its declarations (BOOST_ASIO_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
