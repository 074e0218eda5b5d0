/*
 * Finds the reason phrase for a status code in two steps: statusText() picks a helper by the
 * code's hundred, and the helper picks the text or falls back to its default. The references
 * returned name constants with static storage, so they stay valid after the call.
 */
#include "Protocols/HTTP/Status.h"

namespace Protocols::HTTP {

namespace {

const Utils::EString& informational(uint32_t code) noexcept
{
    switch (code) {
    case 101: return Status::SwitchingProtocols;
    case 102: return Status::Processing;
    default: return Status::Continue;
    }
}

const Utils::EString& success(uint32_t code) noexcept
{
    switch (code) {
    case 201: return Status::Created;
    case 202: return Status::Accepted;
    default: return Status::OK;
    }
}

const Utils::EString& redirection(uint32_t code) noexcept
{
    switch (code) {
    case 300: return Status::MultipleChoices;
    case 302: return Status::Found;
    case 303: return Status::SeeOther;
    // 301 needs no case of its own, because the default already is its text.
    default: return Status::MovedPermanently;
    }
}

const Utils::EString& clientError(uint32_t code) noexcept
{
    switch (code) {
    case 401: return Status::Unauthorized;
    case 402: return Status::PaymentRequired;
    case 403: return Status::Forbidden;
    case 404: return Status::NotFound;
    case 405: return Status::MethodNotAllowed;
    default: return Status::BadRequest;
    }
}

const Utils::EString& serverError(uint32_t code) noexcept
{
    switch (code) {
    case 501: return Status::NotImplemented;
    case 502: return Status::BadGateway;
    case 503: return Status::ServiceUnavailable;
    default: return Status::InternalServerError;
    }
}

} // namespace

const Utils::EString& statusText(uint32_t code) noexcept
{
    // The ranges are tested in ascending order, so an upper bound is enough for each. 404 fails
    // the first three tests and is looked up in clientError(); 599 passes none and ends in
    // serverError().
    if (code < 200)
        return informational(code);
    if (code < 300)
        return success(code);
    if (code < 400)
        return redirection(code);
    if (code < 500)
        return clientError(code);
    return serverError(code);
}

} // namespace Protocols::HTTP
