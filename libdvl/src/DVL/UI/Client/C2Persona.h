#pragma once
// DVL::UI::C2Persona: a persona of the second client (AClient2). Beside
// what every persona carries it holds the account's conference chats, by
// chat id; an entry may hold no chat when the application's factory made
// none.
//
// Thread: the second client's thread. Ownership: reference counted; held by
// its AClient2.

#include "DVL/UI/Client/BasePersona.h"
#include "ZWT/ChatID.h"

#include <map>

namespace DVL::UI {

class AChat;
class AChatInfo;
class AClient2;

class C2Persona : public BasePersona
{
public:
    C2Persona(NetClient& netClient, uint64_t account, uint32_t clientNumber);
    ~C2Persona() override;

    // The entry of the chat id, made through createConfChat on first use
    // (and kept even when the factory made none).
    AChat* getConfChat(const ZWT::ChatID& chat);
    // The chat of the entry, or null; makes nothing.
    AChat* findConfChat(const ZWT::ChatID& chat) const;
    // A conference chat's info from the network side: to its chat, or a
    // new chat made for it.
    void onConfChatInfo(AChatInfo* info);

    // The conference chat for the info; none by default.
    virtual AChat* createConfChat(AChatInfo* info) { return nullptr; }

protected:
    AccountInfo* createAccountInfo() override;

private:
    std::map<ZWT::ChatID, RefObj::Ptr<AChat>> m_confChats;
};

} // namespace DVL::UI
