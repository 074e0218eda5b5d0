/*
 * Keeps the state of one session: connection state, own contact, accounts of the extra channels,
 * server time and own status. Changes are made on the network thread; m_mutex guards the parts
 * that getters read from other threads. sendPacket brings a packet from a calling thread to
 * postSend, which picks the channel and hands it to the transport. Listener calls are made outside
 * the lock, so the listener can use the getters.
 */
#include "DVL/ClientImpl.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/ChatManagerImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/LoginRequest.h"
#include "DVL/Messages.h"
#include "DVL/RosterContactInfo.h"
#include "Log/Log.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL {

std::atomic<uint32_t> ClientImpl::s_instances{0};
std::atomic<uint32_t> ClientImpl::s_live{0};

ClientImpl::ClientImpl(boost::asio::io_context& io, ClientListener* listener, const std::string& clientVersion)
    : m_instance(s_instances.fetch_add(1) + 1),
      m_io(io),
      m_listener(listener),
      m_transport(*this),
      m_chats(std::make_unique<ChatManagerImpl>(*this)),
      m_self(new RosterContactInfo),
      m_ownStatus(1, std::string()),
      m_clientVersion(clientVersion)
{
    s_live.fetch_add(1);
    LOG(Log::MA1, "DVL::ClientImpl[%p]::ClientImpl()", static_cast<void*>(this));
}

ClientImpl::~ClientImpl()
{
    LOG(Log::MA1, "DVL::ClientImpl[%p]::~ClientImpl()", static_cast<void*>(this));
    m_chats.reset();
    // The pending requests report to the listener: it must still be there.
    m_transport.reset();
    m_listener->release();
    m_listener = nullptr;
    s_live.fetch_sub(1);
}

uint32_t ClientImpl::nextNumber() noexcept
{
    // 0 is skipped because it stands for a request for a new number. When the counter is at
    // 0xFFFFFFFF the sum wraps to 0, and the loop takes the next one, 1.
    uint32_t number = m_numbers.fetch_add(1) + 1;
    while (number == 0)
        number = m_numbers.fetch_add(1) + 1;
    return number;
}

void ClientImpl::connect(const UI::ConnectionSettings& settings)
{
    ASSERT_ON(m_io);
    // Keeps serverTime from returning the previous session's time until a new one arrives.
    clearServerTime();
    m_transport.connect(settings);
}

void ClientImpl::setState(uint32_t state)
{
    ASSERT_ON(m_io);
    if (state == m_state)
        return;
    LOG(Log::DBG, "DVL:: Set new client state %u", state);
    m_state = state;
    // The listener hears of a disconnect before the data is cleared, so during this call it can
    // still read the old uid and channels.
    m_listener->dvlStateChanged(state);
    if (m_state != DISCONNECTED)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_self = RefObj::Ptr<RosterContactInfo>(new RosterContactInfo);
        m_channels.clear();
    }
    // Done after the lock is released: m_mutex is not recursive, so a getter called while the
    // chats are cleared would deadlock under it.
    m_chats->clear();
}

void ClientImpl::sendPacket(ZWT::PKT::BasePacket* packet, uint64_t target)
{
    // Owns the packet from here on: if the closure is destroyed without running, the packet is
    // released with it.
    ZWT::PKT::PacketPtr held(packet);
    ASIO::postTo(m_io, ref(), [held = std::move(held), target](ClientImpl& self) mutable {
        self.postSend(held.detach(), target);
    });
}

void ClientImpl::postSend(ZWT::PKT::BasePacket* packet, uint64_t target)
{
    ASSERT_ON(m_io);
    // The state is tested when the closure runs, not when the packet was handed in. This method
    // owns the packet, so each early return has to release it.
    if (m_state != READY) {
        LOG(Log::WRN, "DVL:: ClientImpl[%p] drop packet %p", static_cast<void*>(this), static_cast<void*>(packet));
        packet->release();
        return;
    }
    if (target != 0) {
        const std::optional<uint32_t> channel = channelForUID(target);
        if (!channel) {
            // Sent on channel 0 it would act as the main account.
            LOG(Log::WRN, "DVL:: ClientImpl[%p] drop packet %p for account %lu without a channel",
                static_cast<void*>(this), static_cast<void*>(packet), static_cast<unsigned long>(target));
            packet->release();
            return;
        }
        packet->setChannel(*channel);
    }
    m_transport.send(packet);
}

void ClientImpl::sendClientStatus(uint32_t channel)
{
    ASSERT_ON(m_io);
    auto* packet = new ZWT::PKT::ClientStatus(
        static_cast<uint32_t>(m_ownStatus.name.size() + m_ownStatus.text.size() + 16));
    writeClientStatus(m_ownStatus, *packet);
    if (channel != 0)
        packet->setChannel(channel);
    m_transport.send(packet);
}

void ClientImpl::setStatus(uint32_t code, const std::string& text)
{
    ASSERT_ON(m_io);
    m_ownStatus.setCode(code);
    m_ownStatus.text = text;
    resendStatus(0);
}

void ClientImpl::setStatusByName(const std::string& name, const std::string& text)
{
    ASSERT_ON(m_io);
    m_ownStatus.setName(name);
    m_ownStatus.text = text;
    resendStatus(0);
}

void ClientImpl::setStatusValue(uint32_t value)
{
    ASSERT_ON(m_io);
    m_ownStatus.value = value;
    resendStatus(0);
}

void ClientImpl::resendStatus(uint32_t channel)
{
    ASSERT_ON(m_io);
    if (m_state == READY)
        sendClientStatus(channel);
}

void ClientImpl::setServerTime(ZWT::Timestamp time)
{
    ASSERT_ON(m_io);
    // Told before the lock is taken, so the listener may call serverTime without a deadlock, but
    // it gets the earlier value there.
    m_listener->dvlOnServerTime(time);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serverTime = time;
}

ZWT::Timestamp ClientImpl::serverTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverTime;
}

void ClientImpl::clearServerTime()
{
    ASSERT_ON(m_io);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serverTime = ZWT::Timestamp();
}

void ClientImpl::setSelfInfo(RosterContactInfo& info)
{
    ASSERT_ON(m_io);
    // The Ptr takes over a reference without adding one, hence the addRef. After the swap it holds
    // the old contact, and being declared before the lock it is destroyed after it, with the mutex
    // free.
    info.addRef();
    RefObj::Ptr<RosterContactInfo> held(&info);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_self, held);
}

RefObj::Ptr<RosterContactInfo> ClientImpl::selfInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_self;
}

uint64_t ClientImpl::myUID() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_self->uid;
}

void ClientImpl::assignChannel(uint32_t channel, uint64_t uid, const std::string& token)
{
    ASSERT_ON(m_io);
    LOG(Log::INF, "DVL:: assign channel %u with uid %lu and token [%.*s] ...", channel,
        static_cast<unsigned long>(uid), 3, "***");
    if (channel < 1 || channel > kMaxChannel) {
        LOG(Log::PNC, "DVL:: bad channel id %u for uid %lu", channel, static_cast<unsigned long>(uid));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Channel n sits at index n - 1 and gaps are filled with 0, meaning free: channel 3 on an
        // empty table gives {0, 0, uid}.
        if (m_channels.size() < channel)
            m_channels.resize(channel, 0);
        m_channels[channel - 1] = uid;
    }
    m_listener->dvlOnSubChannelReady(channel, uid, token);
}

void ClientImpl::unassignChannel(uint32_t channel, uint64_t uid)
{
    ASSERT_ON(m_io);
    LOG(Log::INF, "DVL:: unassign channel %u from uid %lu ...", channel, static_cast<unsigned long>(uid));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The slot is zeroed, not erased, so the channels after it keep their places. The listener
        // is told with channel 0 whether or not there was a slot.
        if (channel >= 1 && channel <= m_channels.size())
            m_channels[channel - 1] = 0;
    }
    m_listener->dvlOnSubChannelReady(0, uid, std::string());
}

// Gives no value, not 0, for an unknown uid, because 0 is the valid channel of the main account.
// If a uid is on two channels, the lower one is found.
std::optional<uint32_t> ClientImpl::channelForUID(uint64_t uid) const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (uid == m_self->uid)
            return 0u;
        for (size_t i = 0; i < m_channels.size(); ++i)
            if (m_channels[i] == uid)
                return static_cast<uint32_t>(i + 1);
    }
    LOG(Log::PNC, "DVL:: channel for uid %lu not found", static_cast<unsigned long>(uid));
    return std::nullopt;
}

// An unknown or free channel yields the main account's uid after a log entry, so the result does
// not show that the channel is missing; isChannelAssigned does.
uint64_t ClientImpl::uidForChannel(uint32_t channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (channel == 0)
        return m_self->uid;
    if (channel <= m_channels.size()) {
        if (m_channels[channel - 1] != 0)
            return m_channels[channel - 1];
        LOG(Log::PNC, "DVL:: request UID for channel %u, but UID for this channel is zero", channel);
    } else {
        LOG(Log::PNC, "DVL:: request UID for channel %u, channels count is %u", channel,
            static_cast<uint32_t>(m_channels.size()));
    }
    return m_self->uid;
}

bool ClientImpl::isChannelAssigned(uint32_t channel) const
{
    if (channel == 0)
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    return channel <= m_channels.size() && m_channels[channel - 1] != 0;
}

void ClientImpl::secondLogin(uint64_t uid, const std::string& token, uint32_t number)
{
    auto* packet = new ZWT::PKT::Login(static_cast<uint32_t>(token.size() + 24));
    packet->addU64(65, uid);
    packet->addString(131, token);
    // Held as in sendPacket until the network thread makes the request object. Unlike postSend,
    // this path does not test for READY.
    ZWT::PKT::PacketPtr held(packet);
    ASIO::postTo(m_io, ref(), [held = std::move(held), number](ClientImpl& self) mutable {
        auto* request = new SecondLoginRequest(self, number, held.detach());
        request->send();
    });
}

} // namespace DVL
