/*
 * Makes an accepted connection live on its own loop, which starts its protocol.
 */
#include "ASIO/IConnectionFactory.h"

#include "ASIO/Connection.h"
#include "ASIO/ThreadCheck.h"

namespace ASIO {

void IConnectionFactory::onAccepted(Connection* connection)
{
    ASSERT_ON(connection->getIOContext());
    connection->onSocketConnected();
}

} // namespace ASIO
