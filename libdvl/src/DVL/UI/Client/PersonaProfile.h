#pragma once
// DVL::UI::PersonaProfile: the persona's profile (phone numbers, default
// number, ringtone, share info), loaded from the service when the persona
// gets its channel and kept current. A load that fails is tried again after
// a growing delay, so that a persona is never left waiting for a profile
// that nobody asks for again.
//
// Thread: UI thread of its persona's client; the destructor runs where the
// persona's last reference goes. Ownership: owned by its persona (not counted).

#include "DVL/UI/Client/PersonaProfileInfo.h"
#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DVL::UI {

class BasePersona;
template <class Owner>
class RetryTimer;

class PersonaProfile
{
public:
    static constexpr uint32_t LOADED = 0x1, LOAD_IN_FLIGHT = 0x2, RELOAD_WANTED = 0x4, SAVE_WANTED = 0x10,
                              SAVE_IN_FLIGHT = 0x20;

    explicit PersonaProfile(BasePersona& persona);
    virtual ~PersonaProfile();

    uint32_t flags() const noexcept { return m_flags; }
    bool isLoaded() const noexcept { return (m_flags & LOADED) != 0; }
    const PersonaProfileInfo& info() const noexcept { return m_info; }
    uint32_t failedLoads() const noexcept { return m_failedLoads; }

    void startInitialLoad();
    void load();
    void onPersonaReady();
    void onPersonaDisconnected();
    virtual void onProfileChangedEvent();
    void applyLoaded(PersonaProfileInfo& info, bool fromLoad);
    // A load ended without a profile: retried after a growing delay.
    void onLoadFailed();
    void saveDefaultNumber();
    void onDefaultNumberSaved();
    void setRingtone(const std::string& ringtone);
    void setShareInfo(std::vector<PersonaShareInfo>& list);
    // Takes the digits of number; a change is saved to the service.
    void setDefaultNumber(const std::string& number);
    void updateDefaultIndex();

private:
    template <class Owner>
    friend class RetryTimer;
    void sendLoad();
    void onRetry();

    BasePersona& m_persona;
    PersonaProfileInfo m_info;
    uint32_t m_flags = 0;
    uint32_t m_failedLoads = 0;
    RefObj::Ptr<RetryTimer<PersonaProfile>> m_retryTimer;
};

} // namespace DVL::UI
