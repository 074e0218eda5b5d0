#pragma once
// Forward declarations of the event-loop types, for headers that only pass
// them by reference or pointer. Including this instead of the Asio headers
// keeps Asio out of the many units that merely hold a loop or a timer.

namespace boost {
namespace asio {
class io_context;
} // namespace asio
namespace system {
class error_code;
} // namespace system
} // namespace boost

namespace ASIO {
class EventLoop;
class Processor;
class Timer;
class Error;
class IErrorFilter;
class IOStream;
} // namespace ASIO
