#pragma once
// XML::XMLException: the error of the whole XML library, and XML::Position,
// the place in an input that an error or an event belongs to.
//
// The exception's text (what() and print()) is
//   "[" type "] " message [" at" [" line:N"] [" linePos:N"] [" absPos:N"]]
// where type names the input (a stream name, "XML Data", or the source name
// of an attribute set) and a number below 0 means "not available".
//
// Thread: any (a value type).

#include "Exception.h"

#include <cstdint>
#include <string>

namespace XML {

// line counts from 1; linePos is the 0-based column and absPos the 0-based
// offset of the last byte read; -1 where unknown.
struct Position
{
    int32_t line = -1;
    int32_t linePos = -1;
    int32_t absPos = -1;
};

class XMLException : public Exception
{
public:
    XMLException(std::string message, std::string type, int32_t line, int32_t linePos, int32_t absPos);
    XMLException(std::string message, std::string type, const Position& position);
    XMLException(const XMLException&) = default;

    const char* typeName() const noexcept override { return "XML::XMLException"; }

    const std::string& message() const noexcept { return m_xmlMessage; }
    const std::string& type() const noexcept { return m_type; }
    int32_t line() const noexcept { return m_line; }
    int32_t linePos() const noexcept { return m_linePos; }
    int32_t absPos() const noexcept { return m_absPos; }

private:
    void compose();

    std::string m_xmlMessage;
    std::string m_type;
    int32_t m_line;
    int32_t m_linePos;
    int32_t m_absPos;
};

} // namespace XML
