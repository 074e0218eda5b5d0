/*
 * Keeps one persona's profile current, steered by the bits of m_flags. sendLoad marks a load as in
 * flight; the mark goes when applyLoaded gets its answer, in onLoadFailed, or in
 * onPersonaDisconnected. A change event raises RELOAD_WANTED and calls load, which sends only if
 * the persona is ready and no load is pending, and otherwise leaves the bit for a later call.
 * Saves of the default number work the same way with SAVE_WANTED and SAVE_IN_FLIGHT. Apart from
 * the destructor and sendLoad, the methods that change this state assert the UI thread, so the
 * bits need no lock.
 */
#include "DVL/UI/Client/PersonaProfile.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/ProfileRequests.h"
#include "DVL/UI/Client/UITimer.h"
#include "Log/Log.h"
#include "Utils/EString.h"

#include <algorithm>

namespace DVL::UI {

PersonaProfile::PersonaProfile(BasePersona& persona) : m_persona(persona) {}

// The persona goes where its last reference goes (a request may hold it on
// the network thread): the timer is stopped on its UI thread only; elsewhere
// its pending tick, if any, finds nothing to do.
PersonaProfile::~PersonaProfile()
{
    if (!m_retryTimer)
        return;
    m_retryTimer->detach();
    if (ASIO::onThreadOf(m_persona.netClient().uiThread(m_persona.clientNumber())))
        m_retryTimer->stop();
}

void PersonaProfile::sendLoad()
{
    // RELOAD_WANTED is cleared when the request goes out, not when the answer comes. A change
    // event during the load sets it again, and applyLoaded then sends one more load, since the
    // answer may predate the change.
    m_flags |= LOAD_IN_FLIGHT;
    m_flags &= ~RELOAD_WANTED;
    (new PersonaProfileLoadRequest(m_persona))->send();
}

void PersonaProfile::startInitialLoad()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    // Unlike load, this needs neither RELOAD_WANTED nor a ready persona. A profile kept from an
    // earlier connection is not loaded again here.
    if (isLoaded())
        return;
    LOG(Log::EVT, "DVL::UI start persona %lu profile initial load request", m_persona.account());
    sendLoad();
}

void PersonaProfile::load()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    if ((m_flags & RELOAD_WANTED) == 0)
        return;
    const uint32_t both = BasePersona::READY | BasePersona::MISSED_EVENTS_DONE;
    // Both bits are needed, hence the comparison with the whole mask. RELOAD_WANTED stays set on
    // this return, and onPersonaReady calls load again.
    if ((m_persona.flags() & both) != both) {
        LOG(Log::DBG, "DVL::UI wait persona %lu ready for start load request", m_persona.account());
        return;
    }
    // RELOAD_WANTED survives this return too, so several events during one load lead to a single
    // further load from applyLoaded.
    if (m_flags & LOAD_IN_FLIGHT) {
        LOG(Log::WRN, "DVL::UI don't start persona %lu profile reload, have pending request", m_persona.account());
        return;
    }
    LOG(Log::EVT, "DVL::UI start persona %lu profile load request", m_persona.account());
    sendLoad();
}

void PersonaProfile::onPersonaReady()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    load();
    saveDefaultNumber();
}

void PersonaProfile::onPersonaDisconnected()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    // The answer of a load in flight is given up with the connection. A loaded profile remembers
    // that it still needs a reload; one never loaded drops the wish, because its next load is an
    // initial one, which does not look at that bit.
    if (m_flags & LOAD_IN_FLIGHT) {
        m_flags &= ~LOAD_IN_FLIGHT;
        if (isLoaded())
            m_flags |= RELOAD_WANTED;
        else
            m_flags &= ~RELOAD_WANTED;
    }
    // Without an answer it is unknown whether the save arrived, so it is wanted again and
    // onPersonaReady repeats it.
    if (m_flags & SAVE_IN_FLIGHT) {
        m_flags &= ~SAVE_IN_FLIGHT;
        m_flags |= SAVE_WANTED;
    }
    // The next channel starts a load of its own.
    m_failedLoads = 0;
    if (m_retryTimer)
        m_retryTimer->stop();
}

void PersonaProfile::onProfileChangedEvent()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    LOG(Log::EVT, "DVL::UI persona %lu received profile changed event", m_persona.account());
    m_flags |= RELOAD_WANTED;
    load();
}

void PersonaProfile::applyLoaded(PersonaProfileInfo& incoming, bool fromLoad)
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    // update swaps the differing members, so incoming holds the replaced values afterwards and
    // must not be read as the new profile.
    const bool changed = m_info.update(incoming);
    if (changed) {
        // update does not touch defaultIndex, and both the number list and the default number may
        // have changed, so the index is computed anew before the persona is told.
        updateDefaultIndex();
        if (AUsersList* users = m_persona.usersList())
            for (const PersonaShareInfo& share : m_info.shareInfo)
                users->findOrCreateUser(share.userId, 2);
    }
    // A profile that did not come from a load leaves the pending request and the failure count
    // alone.
    if (fromLoad) {
        m_flags &= ~LOAD_IN_FLIGHT;
        m_failedLoads = 0;
    }
    // LOADED is set before the callback, so code run from onProfileLoaded already sees isLoaded()
    // true. The first profile is reported even if it equals the empty record; later ones only if
    // something changed.
    if (!isLoaded()) {
        m_flags |= LOADED;
        m_persona.onProfileLoaded();
    } else if (changed)
        m_persona.onStateChanged();
    load();
}

// A failed load no longer blocks the persona until the next disconnection:
// it is tried again after 1, 2, 4 ... seconds, at most a minute apart.
void PersonaProfile::onLoadFailed()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    if ((m_flags & LOAD_IN_FLIGHT) == 0)
        return; // the connection went meanwhile
    m_flags &= ~LOAD_IN_FLIGHT;
    // With no client there are no timings to use: no retry is scheduled and the failure is not
    // counted.
    AClient* client = m_persona.netClient().client();
    if (!client)
        return;
    const ClientTimings& timings = client->timings();
    // The count is passed before it is raised, so the first failure asks for step 0, the second
    // for step 1. A successful load or a disconnection sets it back to 0.
    const uint32_t delay =
        ClientTimings::backoffMs(timings.profileRetryFirstMs, timings.profileRetryMaxMs, m_failedLoads);
    ++m_failedLoads;
    LOG(Log::WRN, "DVL::UI persona %lu profile load failed, retry in %u msec", m_persona.account(), delay);
    if (!m_retryTimer)
        m_retryTimer.attach(
            new RetryTimer<PersonaProfile>(&m_persona.netClient(), m_persona.clientNumber(), *this));
    m_retryTimer->start(delay);
}

void PersonaProfile::onRetry()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    // The timer may fire after the channel has gone or after another load has started; neither
    // case needs a request from here.
    if (m_persona.channel() < 0 || (m_flags & LOAD_IN_FLIGHT))
        return;
    if (!isLoaded())
        sendLoad();
    else {
        // sendLoad cleared this bit for the load that failed, and load returns at once without it.
        // If the persona is not ready now, the bit waits for onPersonaReady.
        m_flags |= RELOAD_WANTED;
        load();
    }
}

void PersonaProfile::saveDefaultNumber()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    // SAVE_WANTED outlives each of these returns, so the save goes out from onPersonaReady or
    // onDefaultNumberSaved instead.
    if (!m_persona.isReady() || (m_flags & SAVE_WANTED) == 0 || (m_flags & SAVE_IN_FLIGHT))
        return;
    // The number is read at the time of sending. If A is in flight while B and then C are set, the
    // next request carries C and B is never sent.
    m_flags = (m_flags & ~SAVE_WANTED) | SAVE_IN_FLIGHT;
    (new SaveDefaultNumberRequest(m_persona, m_info.defaultNumber))->send();
}

void PersonaProfile::onDefaultNumberSaved()
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    LOG(Log::INF, "DVL::UI persona %lu default number saved", m_persona.account());
    m_flags &= ~SAVE_IN_FLIGHT;
    saveDefaultNumber();
}

void PersonaProfile::setRingtone(const std::string& ringtone)
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    // Changes the local copy and notifies the persona; no request is sent from here.
    if (m_info.texts[PersonaProfileInfo::kRingtone] == ringtone) {
        LOG(Log::WRN, "DVL::UI persona [%lu] ringtone [%s] unchanged", m_persona.account(), ringtone.c_str());
        return;
    }
    LOG(Log::EVT, "DVL::UI persona [%lu] ringtone updated to [%s]", m_persona.account(), ringtone.c_str());
    m_info.texts[PersonaProfileInfo::kRingtone] = ringtone;
    m_persona.onStateChanged();
}

void PersonaProfile::setShareInfo(std::vector<PersonaShareInfo>& list)
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    if (list == m_info.shareInfo) {
        LOG(Log::WRN, "DVL::UI persona [%lu] share info unchanged", m_persona.account());
        return;
    }
    LOG(Log::EVT, "DVL::UI persona [%lu] share info updated", m_persona.account());
    // The swap avoids a copy and leaves the caller's list with the previous entries.
    m_info.shareInfo.swap(list);
    m_persona.onStateChanged();
}

void PersonaProfile::setDefaultNumber(const std::string& number)
{
    ASSERT_ON(m_persona.netClient().uiThread(m_persona.clientNumber()));
    // Digits are compared with digits, so the same number written with other punctuation counts as
    // unchanged and causes no save.
    std::string digits;
    Utils::EString(number).normalizePhone(digits, false);
    if (digits == m_info.defaultNumber) {
        LOG(Log::DBG, "DVL::UI persona %lu ignore same default number [%s]", m_persona.account(), digits.c_str());
        return;
    }
    LOG(Log::INF, "DVL::UI persona %lu set new default number [%s]", m_persona.account(), digits.c_str());
    m_info.defaultNumber = digits;
    updateDefaultIndex();
    m_persona.netClient().ui_safePost2Persona(m_persona, [](BasePersona& persona) { persona.onStateChanged(); });
    // Set even while a save is in flight or the persona is not ready; saveDefaultNumber then
    // returns and the bit keeps the change pending.
    m_flags |= SAVE_WANTED;
    saveDefaultNumber();
}

void PersonaProfile::updateDefaultIndex()
{
    // Falls back to the first number when the default is empty or not in the list, and to -1 when
    // there are no numbers. With numbers 100 and 200, default 200 gives 1 and default 300 gives 0.
    m_info.defaultIndex = m_info.numbers.empty() ? -1 : 0;
    if (m_info.defaultNumber.empty())
        return;
    for (size_t i = 0; i < m_info.numbers.size(); ++i)
        if (m_info.numbers[i].number == m_info.defaultNumber) {
            m_info.defaultIndex = static_cast<int32_t>(i);
            return;
        }
}

} // namespace DVL::UI
