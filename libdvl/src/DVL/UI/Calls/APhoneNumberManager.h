#pragma once
// DVL::UI::APhoneNumberManager: the phone numbers the account owns at the
// service and the numbers being ported in, with the operations on them
// (assign, add, release, restore, force an update, create and cancel a
// porting request). The lists are loaded (PNMPacket command 1) while the
// client is connected and the manager active, and again whenever the
// service signals a change; every change is reported through
// numbersChanged.
//
// A failed load is tried again after a delay that doubles per failure
// (retryFirstMs up to retryMaxMs), while the client stays connected.
//
// Thread: UI (ASSERT_ON at the entry points). Ownership: reference counted;
// the client object holds it; it holds its NetClient.

#include "DVL/Error.h"
#include "RefObj.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DVL::UI {

class NetClient;
class UITimer;

class APhoneNumberManager : public RefObj
{
public:
    // loadFlags bits.
    static constexpr uint32_t CONNECTED = 0x1, LOADED = 0x2, FORCED_RELOAD = 0x4, RELOAD = 0x8, ACTIVE = 0x10,
                              LOAD_IN_FLIGHT = 0x20;
    static constexpr uint32_t RELOADS = FORCED_RELOAD | RELOAD;
    // FullInfo list flags.
    static constexpr uint32_t HAS_NUMBERS = 0x4, HAS_PORTING = 0x8;

    struct NumberInfo
    {
        uint64_t numberId = 0; // 26
        std::string name;      // 3
        std::string text189;
        std::string countryCode; // 97
        std::string text98;
        std::string text99;
        uint64_t userId = 0; // 65: the persona the number is assigned to
        uint32_t value102 = 0;
        uint32_t value49 = 0;
        uint32_t value56 = 0;
        uint32_t value29 = 0;
    };
    struct PortingInfo
    {
        uint64_t portingId = 0; // 26
        std::string countryCode;
        std::string text98;
        std::string text99;
        uint32_t value49 = 0;
    };
    struct TextRecord
    {
        std::string text97;
        std::string text98;
        std::string text99;
    };
    struct FullInfo
    {
        uint32_t listFlags = 0;
        int32_t numberLimit = -1; // 158
        std::vector<TextRecord> textRecords;
        std::vector<NumberInfo> numbers;
        std::vector<PortingInfo> portingNumbers;
    };
    struct PortInfo
    {
        std::string number;
        std::string text189, text218, text140, text226, text3, text10, text222, text223, text224, text225, text228;
        uint16_t value16 = 0;
        uint8_t value8 = 0;
        int16_t valueS16 = 0;
    };

    APhoneNumberManager(NetClient* netClient, uint32_t clientNumber);
    ~APhoneNumberManager() override;
    APhoneNumberManager(const APhoneNumberManager&) = delete;
    APhoneNumberManager& operator=(const APhoneNumberManager&) = delete;

    void onClientReady();
    void onClientDisconnected();
    void onPersonaRemoved(uint64_t userId);
    void requestForcedLoad();
    void forceReload();
    void requestLoad();
    void setActive(bool active);

    // Each sends its request at once and returns its request id.
    uint32_t updateNumber(uint64_t numberId, uint64_t userId);
    uint32_t addNumber(const std::string& number, const std::string& countryCode, bool assignToSelf);
    uint32_t releaseNumber(uint64_t numberId);
    uint32_t restoreNumber(uint64_t numberId);
    uint32_t forceUpdate();
    uint32_t createPortNumber(const PortInfo& info);
    uint32_t cancelPortNumber(uint64_t portingId);

    bool canAddNumber() const;

    // The UI-thread ends of every request.
    void onRequestDone(uint32_t requestId, FullInfo& info);
    void onRequestError(uint32_t requestId, const Error2& error);

    // The delays of the retries of a failed load.
    void setRetryDelays(uint32_t firstMs, uint32_t maxMs) noexcept
    {
        m_retryFirstMs = firstMs;
        m_retryMaxMs = maxMs;
    }

    uint32_t loadFlags() const noexcept { return m_loadFlags; }
    uint32_t loadRequestId() const noexcept { return m_loadRequestId; }
    int32_t numberLimit() const noexcept { return m_numberLimit; }
    const std::vector<TextRecord>& textRecords() const noexcept { return m_textRecords; }
    const std::vector<NumberInfo>& numbers() const noexcept { return m_numbers; }
    const std::vector<PortingInfo>& portingNumbers() const noexcept { return m_portingNumbers; }
    int64_t loadTime() const noexcept { return m_loadTime; }

protected:
    virtual void onRequestFailed(uint32_t requestId, const Error2& error) {}
    virtual void onRequestCompleted(uint32_t requestId) {}
    virtual void numbersChanged() {}

private:
    template <class>
    friend class RetryTimer;
    void startLoadIfDue();
    void scheduleRetry();
    void onRetry();

    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
    uint32_t m_loadFlags = RELOADS;
    uint32_t m_inFlightBits = 0;
    uint32_t m_loadRequestId = 0;
    int32_t m_numberLimit = -1;
    std::vector<TextRecord> m_textRecords;
    std::vector<NumberInfo> m_numbers;
    std::vector<PortingInfo> m_portingNumbers;
    int64_t m_loadTime = 0;
    uint32_t m_failedLoads = 0;
    uint32_t m_retryFirstMs = 1000;
    uint32_t m_retryMaxMs = 60000;
    RefObj::Ptr<UITimer> m_retryTimer;
};

} // namespace DVL::UI
