// The JSON parser on arbitrary bytes, as texts from the service, HTTP replies
// and local WebSocket clients arrive: parsed into a tree, written, parsed
// again and written again, the two texts must be equal (for an input that is
// not UTF-8, from the second writing on); a clone writes the same text. A streaming listener that hands containers to children and
// skippers runs over the same bytes with string decoding off. Every text
// written is UTF-8, strictly (checked here by decoding, apart from the
// writer's own rule): the escaper replaces what is not. Escaping then
// unescaping gives back bytes that were UTF-8. Only Exception may come out.
#include "Exception.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "JSON/Parser.h"
#include "JSON/Writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Gives every third nested container to a child, skips every fifth and keeps
// the rest itself.
class Streamer : public JSON::Parser::Listener
{
public:
    explicit Streamer(bool owned) : m_owned(owned) {}
    void release() override
    {
        if (m_owned)
            delete this;
    }
    void onValue(const Utils::EString& text, int32_t type, const Utils::EString* key) override
    {
        m_bytes += static_cast<size_t>(text.length()) + (key ? static_cast<size_t>(key->length()) : 0) +
                   static_cast<size_t>(type);
    }
    Listener* onObject(const Utils::EString* key) override { return child(key); }
    Listener* onArray(const Utils::EString* key) override { return child(key); }

private:
    Listener* child(const Utils::EString*)
    {
        ++m_count;
        if (m_count % 3 == 0)
            return new Streamer(true);
        if (m_count % 5 == 0)
            return new Listener(); // the base swallows the container and deletes itself
        return Listener::onObject(nullptr);
    }

    bool m_owned;
    uint32_t m_count = 0;
    size_t m_bytes = 0;
};

// Whether the bytes are UTF-8 as RFC 3629 has it: each character decoded
// from its bit pattern, in its shortest form, no surrogate, at most U+10FFFF.
bool isStrictUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        size_t n = 1;
        uint32_t value = lead;
        if (lead < 0x80) {
            // one byte
        } else if ((lead & 0xE0) == 0xC0) {
            n = 2;
            value = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            n = 3;
            value = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            n = 4;
            value = lead & 0x07u;
        } else {
            return false;
        }
        if (s.size() - i < n)
            return false;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            value = value << 6 | (b & 0x3Fu);
        }
        static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kShortest[n] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
        i += n;
    }
    return true;
}

std::string writeEntry(const JSON::Entry& e)
{
    std::string out;
    if (e.type() == JSON::TypeObject)
        static_cast<const JSON::Object&>(e).write(out);
    else
        static_cast<const JSON::Array&>(e).write(out);
    return out;
}

std::unique_ptr<JSON::Entry> newContainer(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '[')
        return std::make_unique<JSON::Array>();
    return std::make_unique<JSON::Object>();
}

void roundTrip(const std::string& in)
{
    std::unique_ptr<JSON::Entry> tree = newContainer(in);
    try {
        tree->parse(Utils::EString(in));
    } catch (const Exception&) {
        return;
    }
    const std::string first = writeEntry(*tree);
    if (!isStrictUtf8(first))
        abort();
    std::unique_ptr<JSON::Entry> again = newContainer(first);
    again->parse(Utils::EString(first)); // must not raise
    const std::string second = writeEntry(*again);
    // Keys that were not UTF-8 may become alike or change their order once
    // their ill-formed pieces are U+FFFD; from the second writing on the
    // text stays as it is.
    if (isStrictUtf8(in) && first != second)
        abort();
    std::unique_ptr<JSON::Entry> third = newContainer(second);
    third->parse(Utils::EString(second));
    if (writeEntry(*third) != second)
        abort();
    std::unique_ptr<JSON::Entry> copy(tree->clone());
    if (writeEntry(*copy) != first)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    roundTrip(in);

    Streamer root(false);
    try {
        JSON::Parser parser(&root, nullptr, false);
        (void)parser.parse(Utils::EString(in));
    } catch (const Exception&) {
    }

    std::string escaped;
    JSON::appendEscaped(escaped, Utils::EString(in));
    if (!isStrictUtf8(escaped))
        abort();
    std::string back;
    JSON::unescape(back, Utils::EString(escaped));
    if (isStrictUtf8(in) ? back != in : !isStrictUtf8(back))
        abort();
    std::string loose;
    JSON::unescape(loose, Utils::EString(in));
    return 0;
}
