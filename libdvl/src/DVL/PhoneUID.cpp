/*
 * Converts between phone number texts and uids. The way back yields digits only, as blanks,
 * brackets and leading zeros are lost in the number.
 */
#include "DVL/PhoneUID.h"

#include "Log/Log.h"
#include "Utils/NumText.h"

namespace DVL {

uint64_t phoneToUID(const Utils::EString& text)
{
    uint64_t number = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char c = text.data()[i];
        if (c >= '0' && c <= '9')
            number = number * 10 + uint64_t(c - '0');
        else if (c != '+' && c != '-' && c != ' ' && c != '(' && c != ')')
            LOG(Log::PNC, "Bad char '%c' in phone number [%.*s]", c, int(text.length()), text.data());
    }
    // Keeps the number out of the top byte, which belongs to the mark; longer numbers lose their
    // high bits. "+49 (30) 12" becomes 493012.
    number &= kPhoneNumberMask;
    if (number == 0)
        LOG(Log::PNC, "Convert phone number [%.*s] to zero UID", int(text.length()), text.data());
    return kPhoneUidMark | number;
}

void appendUID(uint64_t uid, std::string& out)
{
    const uint64_t number = uid & kPhoneNumberMask;
    if (number == 0)
        return;
    // Nine digits or more get the plus: 123456789 gives "+123456789", but 12345678 stays as it is.
    if (number > 99999999)
        out += '+';
    Utils::NumText digits;
    digits.setUInt64(number);
    out.append(digits.data(), static_cast<size_t>(digits.length()));
}

void appendDigits(std::string& out, const Utils::EString& text)
{
    for (int32_t i = 0; i < text.length(); ++i) {
        const char c = text.data()[i];
        if (c >= '0' && c <= '9')
            out += c;
    }
}

} // namespace DVL
