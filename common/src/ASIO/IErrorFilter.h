#pragma once
// ASIO::IErrorFilter: lets an application take a stream's errors over before
// the default report prints them (for example to treat a peer's end of file
// on a read as a normal close).
//
// Thread: called on the thread of the stream that reports the error; a
// process-wide filter used by streams of several loops must be safe to call
// from all of them.
// Ownership: a protocol holds its filter and calls release() when it is
// destroyed; a process-wide filter does nothing there.

#include "ASIO/Fwd.h"

namespace ASIO {

class IErrorFilter
{
public:
    virtual ~IErrorFilter() = default;

    // Returns true when the filter has handled the error, so that the default
    // report is skipped. command: 1 READ, 2 WRITE, 3 RESOLVE, 4 CONNECT.
    virtual bool filter(IOStream* stream, unsigned command, const Error& error) = 0;

    // The holder lets go of the filter.
    virtual void release() = 0;
};

} // namespace ASIO
