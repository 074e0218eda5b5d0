#pragma once
// ErrorFilter: the event channels' error filter. A peer that closes or
// resets its event channel ends it normally, so an end of stream (2) or a
// reset (104) on a read is logged at DBG as "<name>[<stream>] - closed by
// peer" instead of as an error; every other error is left to the default
// report.
//
//   protocol->errorFilter = ErrorFilter::instance();
//
// Thread: any (no state).
// Ownership: one process-wide instance, never deleted; release() does
// nothing, so the protocols that hold it may let go freely.

#include "ASIO/IErrorFilter.h"

class ErrorFilter : public ASIO::IErrorFilter
{
public:
    static ErrorFilter* instance() noexcept;

    bool filter(ASIO::IOStream* stream, unsigned command, const ASIO::Error& error) override;
    void release() override {}
};
