/*
 * Keeps the title, description and app meta text of a chat consistent. A new app meta, set
 * directly or read from the core chat, is parsed again to derive the description; buildAppMeta
 * goes the other way and writes the description into the JSON text. Merging from another profile
 * copies the fields without parsing. The bool results tell a caller whether anything changed.
 */
#include "DVL/UI/Chats/ChatProfile.h"

#include "DVL/GroupChatImpl.h"
#include "JSON/Object.h"
#include "Log/Log.h"

#include <exception>

namespace DVL::UI {

namespace {

const std::string kEmpty;

// Parses the app meta into the object; false (logged) when it is no JSON.
bool parseInto(JSON::Object& object, const std::string& appMeta)
{
    try {
        object.parse(Utils::EString(appMeta));
        return true;
    } catch (const std::exception& e) {
        LOG(Log::PNC, "DVL::UI:: failed parse chat profile appMeta [%s]: %s", appMeta.c_str(), e.what());
    }
    return false;
}

} // namespace

void ChatProfile::parseAppMeta()
{
    description.clear();
    if (appMeta.empty())
        return;
    JSON::Object object;
    if (parseInto(object, appMeta))
        description = object.getString("description", kEmpty);
}

void ChatProfile::buildAppMeta()
{
    // Nothing to store, so the app meta stays empty instead of becoming an object with an empty
    // description. An empty description beside a non-empty app meta still goes on, so that
    // clearing it reaches the JSON.
    if (appMeta.empty() && description.empty())
        return;
    JSON::Object object;
    // Starting from the stored object carries its other keys into the rewritten text.
    if (!appMeta.empty())
        (void)parseInto(object, appMeta);
    object.addString("description", Utils::EString(description));
    appMeta.clear();
    object.write(appMeta);
}

bool ChatProfile::setTitleAndAppMeta(const std::string& newTitle, const std::string& newAppMeta)
{
    if (title == newTitle && appMeta == newAppMeta)
        return false;
    title = newTitle;
    appMeta = newAppMeta;
    parseAppMeta();
    return true;
}

bool ChatProfile::updateFromChat(const GroupChatImpl& chat)
{
    bool changed = false;
    if (std::string subject = chat.subject(); subject != title) {
        title = std::move(subject);
        changed = true;
    }
    if (std::string meta = chat.extraText(); meta != appMeta) {
        appMeta = std::move(meta);
        changed = true;
    }
    // One parse covers both comparisons; a change of the title alone just derives the same
    // description again.
    if (changed)
        parseAppMeta();
    return changed;
}

bool ChatProfile::update(const ChatProfile& other)
{
    bool changed = false;
    if (title != other.title) {
        title = other.title;
        changed = true;
    }
    if (description != other.description) {
        description = other.description;
        changed = true;
    }
    // An empty app meta on the other side does not erase the stored one, whereas an empty title or
    // description is taken over.
    if (!other.appMeta.empty() && appMeta != other.appMeta) {
        appMeta = other.appMeta;
        changed = true;
    }
    return changed;
}

void ChatProfile::clear()
{
    title.clear();
    description.clear();
    appMeta.clear();
}

void ChatProfile::swap(ChatProfile& other) noexcept
{
    title.swap(other.title);
    description.swap(other.description);
    appMeta.swap(other.appMeta);
}

} // namespace DVL::UI
