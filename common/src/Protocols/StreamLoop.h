#pragma once
// Protocols::streamLoop: the loop whose thread runs a protocol's operations,
// the one of the stream it is attached to; null for a detached protocol (or
// none), which names no thread, so ASSERT_ON(streamLoop(p)) passes anywhere.
//
//   void MyProtocol::sendNote(const std::string& text)
//   {
//       ASSERT_ON(Protocols::streamLoop(this));
//       ...
//
// Thread: any.

#include "ASIO/Fwd.h"
#include "ASIO/ThreadCheck.h"

namespace Protocols {

class IProtocol;

boost::asio::io_context* streamLoop(const IProtocol* protocol);

} // namespace Protocols
