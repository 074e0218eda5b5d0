#pragma once
// DVL::UI::StyledText: the text of an outgoing message with its formatting:
// the style records (the wire encoding of the spans) and the mentions.
// SendMessageRequest builds on it; it depends on nothing of the chat model,
// so the markup conversion can be used (and fuzzed) on its own.
//
// Style records, little-endian, packed without padding:
//   plain      8 bytes: u16 size (8), u16 tag, i32 text offset
//   with value 12 + n:  u16 size (12 + n), u16 tag, i32 text offset,
//                       i32 value position (12), n value bytes
// Tag 0 closes the innermost open span. Offsets count UTF-8 bytes.
//
// The record size and the mention length are 16-bit fields: a value longer
// than kMaxStyleValue bytes or a mention longer than kMaxMentionLength bytes
// cannot be encoded. Such a value or mention is refused (nothing is written
// for it) and the first refusal is kept as error(); a text with an error
// must not be sent.
//
// Thread: the owner's (UI). Ownership: a plain value of its owner.

#include "Utils/Buffer.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DVL::UI {

// A mentioned user and where the mention stands in the text (bytes).
struct Mention
{
    uint64_t uid = 0;
    int32_t offset = 0;
    int16_t length = 0;
    uint16_t value = 0; // carried along, never set by composition

    bool operator==(const Mention&) const = default;
};

// Tag codes of the style records and of the markup tags.
enum StyleTag : uint16_t {
    StyleClose = 0,
    StyleBold = 1,
    StyleItalic = 2,
    StyleUnderline = 3,
    StyleLink = 4,
    StyleH1 = 5,
    StyleH2 = 6,
    StyleH3 = 7,
    StyleCode = 8,
    StyleMention = 0x8001,
};

constexpr uint32_t kPlainStyleSize = 8;
constexpr uint32_t kValueStyleHeader = 12;
constexpr uint32_t kMaxStyleValue = 0xFFFF - kValueStyleHeader; // 65,523
constexpr uint32_t kMaxMentionLength = 0x7FFF;                  // 32,767

// The tag code of a markup tag name (exact, lower case); 0 when unknown.
uint16_t markupTagCode(const Utils::EString& name) noexcept;

class StyledText
{
public:
    using Mention = DVL::UI::Mention;

    StyledText() = default;
    StyledText(const StyledText&) = delete;
    StyledText& operator=(const StyledText&) = delete;

    // Appends a plain record at offset.
    void addStyle(uint16_t tag, int32_t offset);
    // Appends a record with a value; false (and nothing written) when the
    // value is too long for the record's size field.
    bool addStyleValue(uint16_t tag, int32_t offset, const Utils::EString& value);
    // Appends a mention; false (and nothing kept) when it is too long.
    bool addMention(uint64_t uid, int32_t offset, size_t length);
    void appendText(const Utils::EString& text) { m_text.append(text.data(), static_cast<size_t>(text.length())); }
    // A code span around text at the end of the text; nothing for an empty text.
    void appendCode(const Utils::EString& text);
    // Converts tag markup into text, styles and mentions, appending to what
    // is there. Problems of the markup never stop it; they are logged in
    // one warning for the whole text (the first and their count); false
    // while the text holds a refused value or mention (see error()).
    [[nodiscard]] bool parseMarkup(const Utils::EString& markup);

    const std::string& text() const noexcept { return m_text; }
    std::string& text() noexcept { return m_text; }
    const Utils::Buffer& styles() const noexcept { return m_styles; }
    Utils::Buffer& styles() noexcept { return m_styles; }
    const std::vector<Mention>& mentions() const noexcept { return m_mentions; }
    std::vector<Mention>& mentions() noexcept { return m_mentions; }

    // The first refusal, empty while the text can be sent as composed.
    const std::string& error() const noexcept { return m_error; }
    bool hasError() const noexcept { return !m_error.empty(); }

protected:
    int32_t textOffset() const noexcept { return static_cast<int32_t>(m_text.size()); }
    void refuse(std::string why);

    std::string m_text;
    Utils::Buffer m_styles;
    std::vector<Mention> m_mentions;
    std::string m_error;
};

} // namespace DVL::UI
