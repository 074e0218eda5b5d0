#pragma once
// Status texts of HTTP responses and the content-type names the local
// services answer with.
//
// Every constant is a slice over a string literal, constant-initialised, so
// it may be used from any static initialiser and never dangles.
//
// Thread: any (constants only).

#include "Utils/EString.h"

#include <cstdint>

namespace Protocols::HTTP {

namespace detail {
template <int32_t N>
constexpr Utils::EString literal(const char (&text)[N]) noexcept
{
    return Utils::EString(text, N - 1);
}
} // namespace detail

namespace Status {
inline constexpr Utils::EString Continue = detail::literal("Continue");
inline constexpr Utils::EString SwitchingProtocols = detail::literal("Switching Protocols");
inline constexpr Utils::EString Processing = detail::literal("Processing");
inline constexpr Utils::EString OK = detail::literal("OK");
inline constexpr Utils::EString Created = detail::literal("Created");
inline constexpr Utils::EString Accepted = detail::literal("Accepted");
inline constexpr Utils::EString MultipleChoices = detail::literal("Multiple Choices");
inline constexpr Utils::EString MovedPermanently = detail::literal("Moved Permanently");
inline constexpr Utils::EString Found = detail::literal("Found");
inline constexpr Utils::EString SeeOther = detail::literal("See Other");
inline constexpr Utils::EString BadRequest = detail::literal("Bad Request");
inline constexpr Utils::EString Unauthorized = detail::literal("Unauthorized");
inline constexpr Utils::EString PaymentRequired = detail::literal("Payment Required");
inline constexpr Utils::EString Forbidden = detail::literal("Forbidden");
inline constexpr Utils::EString NotFound = detail::literal("Not Found");
inline constexpr Utils::EString MethodNotAllowed = detail::literal("Method Not Allowed");
inline constexpr Utils::EString InternalServerError = detail::literal("Internal Server Error");
inline constexpr Utils::EString NotImplemented = detail::literal("Not Implemented");
inline constexpr Utils::EString BadGateway = detail::literal("Bad Gateway");
inline constexpr Utils::EString ServiceUnavailable = detail::literal("Service Unavailable");
} // namespace Status

namespace Mime {
inline constexpr Utils::EString TextPlain = detail::literal("text/plain");
inline constexpr Utils::EString TextHtml = detail::literal("text/html");
inline constexpr Utils::EString ApplicationJson = detail::literal("application/json");
} // namespace Mime

// The reason phrase for a status code. Codes without a text of their own
// take the general one of their class: 1xx "Continue", 2xx "OK", 3xx "Moved
// Permanently", 4xx "Bad Request", 5xx and above "Internal Server Error"
// (and 0 to 99 "Continue").
const Utils::EString& statusText(uint32_t code) noexcept;

} // namespace Protocols::HTTP
