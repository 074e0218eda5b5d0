#pragma once
// Escaping and unescaping of the five predefined XML entities.
//
// Writers of XML frames escape attribute values with appendEscaped (which
// covers both quote characters, so the value may stand in either quotes) and
// element text with appendEscapedText. Readers decode attribute values and
// collected text with appendUnescaped.
//
// Every function appends to out; the only failure is std::length_error when
// out would exceed its maximum size. Thread: any.

#include "Utils/EString.h"

#include <string>

namespace XML {

// Copies text, writing " & ' < > as &quot; &amp; &apos; &lt; &gt;.
void appendEscaped(std::string& out, const Utils::EString& text); // all bytes of the slice
void appendEscaped(std::string& out, const char* text);           // up to the NUL; null is empty
void appendEscaped(std::string& out, const std::string& text);    // up to the first NUL byte

// For element text: only < > & are replaced (by &lt; &gt; &amp;); quotes stay.
void appendEscapedText(std::string& out, const std::string& text); // up to the first NUL byte
void appendEscapedText(std::string& out, const Utils::EString& text);

// appendEscaped of text into a new string.
std::string escape(const std::string& text);

// Decodes &amp; &lt; &gt; &quot; &apos; (case-sensitive, one level only).
// Any other ampersand (a numeric reference, an unknown name, an entity cut
// off by the end of the text) is kept as it stands.
void appendUnescaped(std::string& out, const std::string& text);

// appendUnescaped of text into a new string.
std::string unescape(const std::string& text);

} // namespace XML
