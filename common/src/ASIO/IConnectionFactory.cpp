#include "ASIO/IConnectionFactory.h"

#include "ASIO/Connection.h"

namespace ASIO {

void IConnectionFactory::onAccepted(Connection* connection)
{
    connection->onSocketConnected();
}

} // namespace ASIO
