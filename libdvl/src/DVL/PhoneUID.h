#pragma once
// Phone numbers as user uids: a phone-number uid has 0x01 in its top byte
// and the number's digits, read as a decimal number, in its low 56 bits.
//
// Thread: any.

#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace DVL {

constexpr uint64_t kPhoneUidMark = 0x0100000000000000ull;
constexpr uint64_t kPhoneNumberMask = 0x00FFFFFFFFFFFFFFull;

inline bool isPhoneUID(uint64_t uid) noexcept
{
    return (uid >> 56) == 0x01;
}

// The uid of a phone number text: digits accumulate; '+', '-', blank, '('
// and ')' are passed over silently, any other character with the log line
// "Bad char '%c' in phone number [%.*s]". An empty text or a number of 0
// logs "Convert phone number [%.*s] to zero UID" and gives 0x0100000000000000.
uint64_t phoneToUID(const Utils::EString& text);

// Appends the decimal form of the uid's low 56 bits, with a '+' in front
// when they exceed 99999999; nothing when they are 0.
void appendUID(uint64_t uid, std::string& out);

// Appends only the characters '0' to '9' of the text.
void appendDigits(std::string& out, const Utils::EString& text);

} // namespace DVL
