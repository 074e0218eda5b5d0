/*
 * Separates a peer's ordinary close, seen while reading, from the errors that the default report
 * must still show.
 */
#include "App/ErrorFilter.h"

#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "Log/Log.h"

namespace {
ErrorFilter s_filter;
constexpr int kEndOfStream = 2;
constexpr int kResetByPeer = 104;
} // namespace

ErrorFilter* ErrorFilter::instance() noexcept
{
    return &s_filter;
}

bool ErrorFilter::filter(ASIO::IOStream* stream, unsigned command, const ASIO::Error& error)
{
    // Both conditions must hold: a reset during another command returns false.
    if (command != ASIO::IOStream::READ || (error.code() != kEndOfStream && error.code() != kResetByPeer))
        return false;
    LOG(Log::DBG, "%s[%p] - closed by peer", stream ? stream->getName() : "", static_cast<void*>(stream));
    return true;
}
