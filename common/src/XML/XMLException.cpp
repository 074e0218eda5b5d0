/*
 * Builds the error text at construction from the input's name, the message and whichever position
 * numbers are known. The constructor taking a Position delegates to the one with separate numbers,
 * so compose() runs once for either.
 */
#include "XML/XMLException.h"

#include "Utils/functions.h"

#include <utility>

namespace XML {

XMLException::XMLException(std::string message, std::string type, int32_t line, int32_t linePos,
                           int32_t absPos)
    : m_xmlMessage(std::move(message)), m_type(std::move(type)), m_line(line), m_linePos(linePos),
      m_absPos(absPos)
{
    compose();
}

XMLException::XMLException(std::string message, std::string type, const Position& position)
    : XMLException(std::move(message), std::move(type), position.line, position.linePos,
                   position.absPos)
{
}

void XMLException::compose()
{
    // Appended to an empty string rather than assigned over a reserved one:
    // GCC 12 at -O2 warns (-Wrestrict) about that assignment's inlined copy.
    m_message.clear();
    m_message.reserve(m_type.size() + m_xmlMessage.size() + 48);
    m_message += '[';
    m_message += m_type;
    m_message += "] ";
    m_message += m_xmlMessage;
    // With all three numbers negative the text ends at the message, without a dangling " at". Zero
    // counts as known: 1, 0, 0 gives " at line:1 linePos:0 absPos:0".
    if (m_line < 0 && m_linePos < 0 && m_absPos < 0)
        return;
    m_message += " at";
    if (m_line >= 0)
        Utils::appendFormat(m_message, " line:%u", static_cast<unsigned>(m_line));
    if (m_linePos >= 0)
        Utils::appendFormat(m_message, " linePos:%u", static_cast<unsigned>(m_linePos));
    if (m_absPos >= 0)
        Utils::appendFormat(m_message, " absPos:%u", static_cast<unsigned>(m_absPos));
}

} // namespace XML
