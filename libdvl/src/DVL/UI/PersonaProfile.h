#pragma once
// DVL::UI::PersonaProfile: the persona's profile (phone numbers, default
// number, ringtone, share info), loaded from the service when the persona
// gets its channel and kept current. A load that fails is tried again after
// a growing delay, so that a persona is never left waiting for a profile
// that nobody asks for again.
//
// Thread: UI thread. Ownership: owned by its persona (not counted).

#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZWT {
class KVReader;
}

namespace DVL::UI {

class BasePersona;
class UITimer;

struct PersonaShareInfo
{
    uint64_t userId = 0;
    uint32_t value = 0;
    friend bool operator==(const PersonaShareInfo&, const PersonaShareInfo&) = default;
    // Reads one share-info group up to its end key.
    static PersonaShareInfo read(ZWT::KVReader& reader);
};

struct PersonaNumber
{
    uint64_t id = 0;
    std::string number;
    std::string text2;
    std::string text3;
    uint64_t value = 0;
    friend bool operator==(const PersonaNumber&, const PersonaNumber&) = default;
};

struct PersonaProfileInfo
{
    uint64_t value1 = 0;
    uint64_t value2 = 0;
    std::string texts[7]; // the fifth is the ringtone
    std::vector<PersonaNumber> numbers;
    std::string defaultNumber;
    int32_t defaultIndex = -1;
    std::vector<PersonaShareInfo> shareInfo;

    // Takes every member that differs; true when any did.
    bool update(PersonaProfileInfo& incoming);
};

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
    void onProfileChangedEvent();
    void applyLoaded(PersonaProfileInfo& info, bool fromLoad);
    // A load ended without a profile: retried after a growing delay.
    void onLoadFailed();
    void saveDefaultNumber();
    void onDefaultNumberSaved();
    void setRingtone(const std::string& ringtone);
    void setShareInfo(std::vector<PersonaShareInfo>& list);
    void setDefaultNumber(const std::string& number);
    void updateDefaultIndex();

private:
    friend class ProfileRetryTimer;
    void sendLoad();
    void onRetry();

    BasePersona& m_persona;
    PersonaProfileInfo m_info;
    uint32_t m_flags = 0;
    uint32_t m_failedLoads = 0;
    RefObj::Ptr<UITimer> m_retryTimer;
};

} // namespace DVL::UI
