// The JSON parser on arbitrary bytes, as texts from the service, HTTP replies
// and local WebSocket clients arrive: parsed into a tree, written, parsed
// again and written again, the two texts must be equal; a clone writes the
// same text. A streaming listener that hands containers to children and
// skippers runs over the same bytes with string decoding off. Escaping then
// unescaping must give the bytes back. Only Exception may come out.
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
    std::unique_ptr<JSON::Entry> again = newContainer(first);
    again->parse(Utils::EString(first)); // must not raise
    const std::string second = writeEntry(*again);
    if (first != second)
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
    std::string back;
    JSON::unescape(back, Utils::EString(escaped));
    if (back != in)
        abort();
    std::string loose;
    JSON::unescape(loose, Utils::EString(in));
    return 0;
}
