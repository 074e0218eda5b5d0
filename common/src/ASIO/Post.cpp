/*
 * Queues the closure through boost::asio::post, which never runs it inside the calling function.
 */
#include "ASIO/Post.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace ASIO::detail {

void postClosure(boost::asio::io_context& ioService, std::function<void()> closure)
{
    boost::asio::post(ioService, std::move(closure));
}

} // namespace ASIO::detail
