// The XML parser on arbitrary bytes, as frames from the media server arrive.
// Listeners of every kind are pushed (children, replacing children, skippers)
// and every attribute is read with the typed getters; then escaping must
// round-trip the input. Only XML::XMLException and Exception may come out.
#include "Log/Log.h"
#include "XML/AttributesStorage.h"
#include "XML/Escaping.h"
#include "XML/Listener.h"
#include "XML/Parser.h"
#include "XML/SkipOneTag.h"
#include "XML/SkipTag.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Reader : public XML::Listener
{
public:
    explicit Reader(bool replaces = false) : m_replaces(replaces) {}

    XML::Listener* onStart(const std::string& name, const XML::AttributesStorage& attrs) override
    {
        readAll(attrs);
        switch (name[0]) {
        case 'c': return new Reader();
        case 'r': return new Reader(true);
        case 's': return new XML::SkipOneTag(name, name.size() > 1 ? "skip %s %d %%" : nullptr, Log::DBG);
        case 'k': return new XML::SkipTag();
        default: return nullptr;
        }
    }
    bool onEnd(const std::string& name) override
    {
        XML::unescape(m_text);
        m_text.clear();
        return name[0] == 'c' || name[0] == 'r';
    }
    bool replacesParent() override { return m_replaces; }

private:
    static void readAll(const XML::AttributesStorage& attrs)
    {
        for (const char* n : {"a", "b", "id", "x"}) {
            try {
                (void)attrs.getInt(n, 0);
                (void)attrs.getUInt(n, 0);
                (void)attrs.getUInt64(n, 0);
                (void)attrs.getFloat(n, 0);
                (void)attrs.getBool(n, "true", "false", false);
            } catch (const XML::XMLException&) {
            }
        }
        std::string out;
        attrs.write(out);
        attrs.dump();
    }

    bool m_replaces;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 20)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    try {
        XML::Parser parser;
        parser.parse(text, static_cast<uint32_t>(size), new Reader());
    } catch (const Exception&) {
    }

    const std::string in(text, size);
    if (XML::unescape(XML::escape(in)) != in.c_str())
        std::abort();
    std::string escapedText;
    XML::appendEscapedText(escapedText, Utils::EString(text, static_cast<int32_t>(size)));
    if (XML::unescape(escapedText) != in)
        std::abort();
    return 0;
}
