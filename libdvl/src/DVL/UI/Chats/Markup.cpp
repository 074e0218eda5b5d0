/*
 * Converts tag markup into plain text, packed style records and a list of mentions. parseMarkup
 * drives the scanner and copies the text between items, while MarkupWalk keeps the stack of open
 * tags and writes a record at the current text length when a tag opens or closes. Mistakes in the
 * markup are counted and logged once at the end, and the walk goes on. A value or mention too long
 * for its 16-bit field is different: it goes to refuse, which makes parseMarkup return false.
 */
#include "DVL/UI/Chats/Markup.h"

#include "Log/Log.h"
#include "Utils/HtmlIterator.h"
#include "Utils/LittleEndian.h"

#include <algorithm>
#include <cinttypes>

namespace DVL::UI {

namespace {

struct TagName
{
    const char* name;
    uint16_t code;
};

constexpr TagName kTagNames[] = {
    {"b", StyleBold},   {"i", StyleItalic}, {"u", StyleUnderline}, {"a", StyleLink},
    {"h1", StyleH1},    {"h2", StyleH2},    {"h3", StyleH3},       {"code", StyleCode},
    {"mention", StyleMention},
};

// One open tag of the markup; written is false when its record was refused,
// so that its end writes no closing record either.
struct OpenTag
{
    uint16_t code;
    bool written;
};

using Problems = Utils::HtmlIterator::Problems;

uint16_t lookUpTag(const Utils::EString& name, Problems& problems)
{
    const uint16_t code = markupTagCode(name);
    if (code == 0)
        problems.note("unknown tag name [%.*s]", name.length(), name.data());
    return code;
}

} // namespace

// 0 can stand for unknown because no entry of the table maps to StyleClose.
uint16_t markupTagCode(const Utils::EString& name) noexcept
{
    for (const TagName& tag : kTagNames)
        if (name == tag.name)
            return tag.code;
    return 0;
}

void StyledText::refuse(std::string why)
{
    LOG(Log::WRN, "DVL::UI %s: message refused", why.c_str());
    // Later refusals are logged but do not replace the first. Nothing here resets the error, so
    // one refusal makes later parseMarkup calls on this text return false too.
    if (m_error.empty())
        m_error = std::move(why);
}

void StyledText::addStyle(uint16_t tag, int32_t offset)
{
    // Bold at offset 5 becomes the bytes 08 00 01 00 05 00 00 00. The fields are stored one by
    // one, so the result does not depend on the byte order or padding of the host.
    unsigned char record[kPlainStyleSize];
    Utils::storeLE<uint16_t>(record, static_cast<uint16_t>(kPlainStyleSize));
    Utils::storeLE<uint16_t>(record + 2, tag);
    Utils::storeLE<int32_t>(record + 4, offset);
    m_styles.append(record, sizeof record);
}

bool StyledText::addStyleValue(uint16_t tag, int32_t offset, const Utils::EString& value)
{
    const auto n = static_cast<uint32_t>(value.length());
    // Checked before anything is appended, so a refusal leaves no partial record. At the limit, 12
    // + 65523 = 65535 just fits the 16-bit size field.
    if (n > kMaxStyleValue) {
        refuse("style value of " + std::to_string(n) + " bytes (tag " + std::to_string(tag) + ") exceeds " +
               std::to_string(kMaxStyleValue) + " bytes");
        return false;
    }
    unsigned char record[kValueStyleHeader];
    Utils::storeLE<uint16_t>(record, static_cast<uint16_t>(kValueStyleHeader + n));
    Utils::storeLE<uint16_t>(record + 2, tag);
    Utils::storeLE<int32_t>(record + 4, offset);
    // The value directly follows the header, so its position is 12 in each record; a value of 3
    // bytes gives a record size of 15.
    Utils::storeLE<int32_t>(record + 8, static_cast<int32_t>(kValueStyleHeader));
    m_styles.append(record, sizeof record);
    m_styles.append(value.data(), n);
    return true;
}

bool StyledText::addMention(uint64_t uid, int32_t offset, size_t length)
{
    // The limit is the largest int16_t, which makes the narrowing cast below lossless.
    if (length > kMaxMentionLength) {
        refuse("mention of user " + std::to_string(uid) + " spans " + std::to_string(length) + " bytes, over " +
               std::to_string(kMaxMentionLength));
        return false;
    }
    m_mentions.push_back(Mention{uid, offset, static_cast<int16_t>(length), 0});
    return true;
}

void StyledText::appendCode(const Utils::EString& text)
{
    // An empty text would otherwise leave an open and close pair around nothing.
    if (text.empty())
        return;
    addStyle(StyleCode, textOffset());
    appendText(text);
    addStyle(StyleClose, textOffset());
}

namespace {

// The walk of one markup text: the stack of open tags, the one pending
// mention (a mention opened inside another replaces it) and the problems of
// the text, its own and the scanner's.
class MarkupWalk
{
public:
    explicit MarkupWalk(StyledText& out) : m_out(out) {}

    void startTag(Utils::HtmlIterator& it)
    {
        const uint16_t code = lookUpTag(it.item.name, problems);
        const int32_t at = offset();
        bool written = true;
        switch (code) {
        case 0:
            problems.note("skip message tag %u", 0u);
            // An unknown tag is not pushed, so the text inside stays unformatted. Its end tag is
            // reported as well and leaves the stack alone.
            return;
        case StyleLink:
            written = m_out.addStyleValue(code, at, it.attribute("href"));
            break;
        case StyleCode:
            written = m_out.addStyleValue(code, at, it.attribute("lang"));
            break;
        case StyleMention: {
            // A uid that is no whole number of 64 bits makes no mention: the
            // text inside stays, unmarked.
            const Utils::EString uid = it.attribute("uid");
            // A mention writes no style record; here written says whether m_pending was set and
            // may be turned into a mention at the end tag.
            written = uid.isUInt64();
            if (written)
                m_pending = Mention{uid.toUInt64(), at, 0, 0};
            else
                problems.note("mention uid [%.*s] is no user id", std::min(uid.length(), 32), uid.data());
            break;
        }
        default:
            m_out.addStyle(code, at);
        }
        // Pushed even when its record was refused, so that the matching end tag finds it and the
        // nesting of the outer tags stays right.
        m_open.push_back(OpenTag{code, written});
    }

    void endTag(const Utils::HtmlIterator& it)
    {
        const unsigned code = lookUpTag(it.item.name, problems);
        if (m_open.empty()) {
            problems.note("found close tag %u, but not have opened tags", code);
            return;
        }
        const OpenTag top = m_open.back();
        // A wrong end tag is ignored and the open tag remains. For b, i, end of b, end of i, the
        // first end is skipped, the second closes i, and finish closes b.
        if (top.code != code) {
            problems.note("found close tag %u, but current opened tag is %u", code, unsigned{top.code});
            return;
        }
        if (code == StyleMention) {
            // The length is the text added since the start tag: a mention opened at offset 6 and
            // closed at 10 spans 4 bytes.
            if (top.written)
                m_out.addMention(m_pending.uid, m_pending.offset, static_cast<size_t>(offset() - m_pending.offset));
        } else if (top.written)
            m_out.addStyle(StyleClose, offset());
        m_open.pop_back();
    }

    void finish()
    {
        // Innermost first, one closing record for each opening record that was written. A mention
        // without an end tag is dropped, since only endTag adds it to the list.
        for (auto open = m_open.rbegin(); open != m_open.rend(); ++open) {
            problems.note("remain unclosed tag %u", unsigned{open->code});
            if (open->code != StyleMention && open->written)
                m_out.addStyle(StyleClose, offset());
        }
        m_open.clear();
        // Markup is written by people: a text with a mistake on every tag
        // is one bad input, not a fault of the program per tag.
        if (problems.count == 1)
            LOG(Log::WRN, "DVL::UI markup: %s", problems.first.c_str());
        else if (problems.count > 1)
            LOG(Log::WRN, "DVL::UI markup: %s (%zu problems in all)", problems.first.c_str(), problems.count);
    }

    Problems problems;

private:
    int32_t offset() const noexcept { return static_cast<int32_t>(m_out.text().size()); }

    StyledText& m_out;
    std::vector<OpenTag> m_open;
    Mention m_pending;
};

} // namespace

bool StyledText::parseMarkup(const Utils::EString& markup)
{
    m_text.reserve(m_text.size() + static_cast<size_t>(markup.length()));
    MarkupWalk walk(*this);
    Utils::HtmlIterator it(markup);
    it.problems = &walk.problems;
    const char* from = it.cursor;
    for (;;) {
        const Utils::HtmlIterator::Item& item = it.next();
        // The text before an item must be appended before the item is handled, because tags take
        // their offset from the text length. With three bytes of text, b, three more bytes and the
        // end of b, the records get offsets 3 and 6. At the end of the markup this copies the
        // remaining text.
        m_text.append(from, static_cast<size_t>(item.itemStart - from));
        if (item.kind == Utils::HtmlIterator::EndOfText)
            break;
        switch (item.kind) {
        case Utils::HtmlIterator::StartTag:
            walk.startTag(it);
            break;
        case Utils::HtmlIterator::EndTag:
            walk.endTag(it);
            break;
        case Utils::HtmlIterator::CharacterReference:
            // A reference shrinks to one byte here, so later offsets count the converted text and
            // not the markup.
            m_text.push_back(it.specialChar());
            break;
        default: // empty-element tags leave no trace
            break;
        }
        from = it.cursor;
    }
    walk.finish();
    return !hasError();
}

} // namespace DVL::UI
