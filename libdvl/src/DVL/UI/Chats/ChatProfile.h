#pragma once
// DVL::UI::ChatProfile: the profile of a chat - title, description and app
// meta (a JSON object text). The description also lives in the app meta
// under "description"; these operations keep the two in step.
//
// Thread: the owner's. Ownership: a plain value held by its chat info.

#include <string>

namespace DVL {
class GroupChatImpl;
}

namespace DVL::UI {

class ChatProfile
{
public:
    // The description from the app meta's "description" (empty when the
    // app meta is empty, has none or is no JSON object; the last is logged).
    void parseAppMeta();
    // Writes the description into the app meta object.
    void buildAppMeta();
    // Both texts; false when both equal the stored ones.
    bool setTitleAndAppMeta(const std::string& title, const std::string& appMeta);
    // The core chat's subject and app meta; true when either changed.
    bool updateFromChat(const GroupChatImpl& chat);
    // Title and description when they differ, the app meta only when the
    // other one is not empty; true when anything changed.
    bool update(const ChatProfile& other);
    void clear();
    void swap(ChatProfile& other) noexcept;

    std::string title;
    std::string description;
    std::string appMeta;
};

} // namespace DVL::UI
