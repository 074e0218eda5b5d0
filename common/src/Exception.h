#pragma once
// The program's exception type. Malformed wire data, bad arguments and failed
// resources raise it with a printf-style text; handlers catch it by reference
// and log typeName() and what().

#include "Printable.h"

#include <cstdint>
#include <exception>
#include <string>

#define VELMORA_PRINTF(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))

class Exception : public std::exception, public Printable
{
public:
    Exception() = default;
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    explicit Exception(const char* message) : m_message(message ? message : "") {}

    const char* what() const noexcept override { return m_message.c_str(); }
    std::ostream& print(std::ostream& os) const override;
    virtual const char* typeName() const noexcept { return "Exception"; }

    // Formats the text printf-style and throws an Exception holding it.
    [[noreturn]] static void raise(const char* format, ...) VELMORA_PRINTF(1, 2);
    [[noreturn]] static void raise(const std::string& message);
    // The same, and logs the text at level PNC first when a logger takes it.
    [[noreturn]] static void raiseLogged(const char* format, ...) VELMORA_PRINTF(1, 2);

protected:
    std::string m_message;
};

// Thrown by the buffer family when memory cannot be had.
class MemoryException : public Exception
{
public:
    explicit MemoryException(int32_t requested);
    MemoryException(int32_t oldSize, int32_t newSize);
    const char* typeName() const noexcept override { return "MemoryException"; }
};
