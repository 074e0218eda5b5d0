#pragma once
// DVL::UI::APersona: a persona of the main client, for its main account and
// its additional accounts. Adds the chats lists, the scheduled messages, the
// account's tokens, the second login of an additional account, the SYNC of
// missed events and the ready sequence: a persona is ready once its SYNC
// step is done and its profile has been loaded, in either order.
//
// Thread: UI thread. Ownership: reference counted, held by its AClient.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Client/AccountAuthInfo.h"
#include "DVL/UI/Client/BasePersona.h"

#include <memory>
#include <optional>
#include <ostream>

namespace DVL::UI {

class AClient;

class APersona : public BasePersona
{
public:
    APersona(NetClient& netClient, uint64_t account);
    ~APersona() override;

    void init();
    void setAuthInfo(const AccountAuthInfo& info);
    void updateAuthInfo(const AccountAuthInfo& info);
    const std::optional<AccountAuthInfo>& authInfo() const noexcept { return m_authInfo; }
    bool canLogin() const noexcept { return channel() >= 0 || m_authInfo.has_value(); }
    bool authSent() const noexcept { return m_authSent; }
    bool syncDone() const noexcept { return m_syncDone; }

    void onClientConnected();
    void startAuthRequest();
    void requestTokensRefresh();
    void onChannelReady(int32_t channel);
    bool doSync();
    void tryReady();
    void onPersonaReady();
    void onDisconnected() override;
    void dump(std::ostream& out) const;

    BaseChatsList* chatsList() const noexcept { return m_chatsList.get(); }
    BaseChatsList* confChatsList() const noexcept { return m_confChatsList.get(); }
    ScheduledMessageManager* scheduledMessages() const noexcept { return m_scheduled.get(); }

    void onProfileLoaded() override;
    void onStateChanged() override;
    void onMissedEventsProcessed() override;

protected:
    virtual BaseChatsList* createChatsList() = 0;
    virtual BaseChatsList* createConfChatsList() { return nullptr; }
    virtual void onSecondLoginFailed(uint32_t code) {}
    virtual void onReady() {}

private:
    AClient* client() const;
    void onSyncDone(const ProgressStatus& status);
    void onSecondLoginStatus(const ProgressStatus& status);

    RefObj::Ptr<BaseChatsList> m_chatsList;
    RefObj::Ptr<BaseChatsList> m_confChatsList;
    std::optional<AccountAuthInfo> m_authInfo;
    std::unique_ptr<ScheduledMessageManager> m_scheduled;
    bool m_syncDone = false;
    bool m_authSent = false;
};

} // namespace DVL::UI
