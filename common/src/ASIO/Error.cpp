/*
 * Carries an error as an origin flag, a number and a text.
 */
#include "ASIO/Error.h"

#include "Log/Log.h"

#include <boost/system/error_code.hpp>

namespace ASIO {

namespace {
constexpr int32_t kCanceled = 125; // ECANCELED, what a cancelled operation reports
} // namespace

Error::Error(const boost::system::error_code& ec) : m_system(1), m_code(ec.value()), m_message(ec.message()) {}

// A null text becomes an empty message, because std::string must not be built from a null pointer.
Error::Error(const char* text, int code) : m_system(0), m_code(code), m_message(text ? text : "") {}

Error::Error(const std::string& text) : m_system(0), m_code(0), m_message(text) {}

void Error::print(const char* who, const char* command) const
{
    // Only the number is compared, so a text error given code 125 prints as canceled too.
    if (m_code == kCanceled)
        LOG(Log::FLT, "%s error on %s - canceled", who, command);
    else
        LOG(Log::FLT, "%s error on %s - %s", who, command, m_message.c_str());
}

} // namespace ASIO
