#include "XML/SkipOneTag.h"

#include "Log/Log.h"
#include "XML/SkipTag.h"

#include <utility>

namespace XML {

namespace {

// The caller's message with its "%s" replaced by the child's name. It is
// expanded here rather than handed to printf so that a stray conversion in
// the message cannot read arguments that are not there; "%%" gives "%".
std::string expand(const std::string& message, const std::string& name)
{
    std::string out;
    bool nameDone = false;
    for (size_t i = 0; i < message.size(); ++i) {
        const bool pct = message[i] == '%' && i + 1 < message.size();
        if (pct && message[i + 1] == 's' && !nameDone) {
            out += name;
            nameDone = true;
            ++i;
        } else if (pct && message[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += message[i];
        }
    }
    return out;
}

} // namespace

SkipOneTag::SkipOneTag(std::string tagName, const char* message, uint32_t level)
    : m_tagName(std::move(tagName)), m_message(message ? message : ""), m_level(level)
{
}

Listener* SkipOneTag::onStart(const std::string& name, const AttributesStorage&)
{
    if (Log::enabled(m_level)) {
        if (!m_message.empty())
            Log::logText(m_level, "common/src/XML/SkipOneTag", 31, Utils::EString(expand(m_message, name)));
        else
            Log::print(m_level, "common/src/XML/SkipOneTag", 35, "Skip tag '%s' in '%s'", name.c_str(),
                       m_tagName.c_str());
    }
    return new SkipTag(true, 1);
}

bool SkipOneTag::onEnd(const std::string& name)
{
    return name == m_tagName;
}

void SkipOneTag::release()
{
    delete this;
}

} // namespace XML
