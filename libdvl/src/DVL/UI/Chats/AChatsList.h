#pragma once
// DVL::UI::AChatsList: the persona's chats list with private chats, new
// group chats and the assistant chat, which it keeps out of the recent
// order.
//
// Thread: UI. Ownership: as BaseChatsList; the assistant chat pointer is
// not counted (the id map holds the reference).

#include "DVL/UI/Chats/BaseChatsList.h"

namespace DVL::UI {

class AChatsList : public BaseChatsList
{
public:
    explicit AChatsList(NetClient& netClient);
    ~AChatsList() override;

    AChat* newChat(const NewChatInfo& description) { return BaseChatsList::newChat(description); }
    AChat* findOrCreatePrivateChat(uint64_t peer, bool touch);
    AChat* findOrCreatePhoneChat(const std::string& number);
    AChat* createGroupChat(const std::set<uint64_t>& members, const std::string& title, AChat* sourceChat);
    AChat* getAssistantChat();
    void reloadAssistantChat();

    void placeChat(AChat* chat) override;
    void updateChatPosition(AChat* chat) override;

private:
    AChat* m_assistant = nullptr;
};

} // namespace DVL::UI
