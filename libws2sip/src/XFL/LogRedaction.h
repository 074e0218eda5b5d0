#pragma once
// What of a frame text may reach the log. Traces of sent and received XFL
// messages go through redactForLog, which keeps the text readable but
// replaces every credential it carries by "***":
// - the values of the attributes userToken, key and rtpKey;
// - in the attributes to and toNumber (a greeting's target: number "_"
//   access code), everything after the first "_";
// - the key material after "inline:" (an SDP crypto line), up to the first
//   character that cannot belong to base64.
// Attribute names match whole (" key=" but not " rtpKey=" for key), with
// blanks allowed around "=" as the XML reader allows them.
//
// Thread: any.

#include <cstddef>
#include <string>

namespace XFL {

[[nodiscard]] std::string redactForLog(const char* text, size_t length);

inline std::string redactForLog(const std::string& text)
{
    return redactForLog(text.data(), text.size());
}

} // namespace XFL
