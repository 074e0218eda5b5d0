#pragma once
// DVL::UI::APIRequest: a request an application starts for one of its
// accounts when all it wants back is "completed" or "failed" on its UI
// thread. It travels like the other model requests (the owner account's
// request queue on its resolver, sent once the account's channel is ready)
// and hands its outcome to an application-supplied UIDelegate, which also
// decides how closures reach the UI thread. The first outcome that reaches
// the UI thread wins; later ones are ignored there.
//
// DVL::UI::GenericAPIRequest<T>: the same with a traits type T that makes
// the request packet (T::createPacket()) and sees every answer packet
// (T::onAnswer(APIRequest&, ZWT::PKT::BasePacket&)).
//
// Thread: start, cancel, the status and the delegate calls belong to the UI
// thread; resolver look-up, queueing and answer handling run on the network
// thread. They meet only through posted closures that hold a reference.
// Ownership: its own atomic reference count, 1 for the creator (who drops it
// with release()); the request queue, the session core and every posted
// closure hold their own. The delegate is owned and deleted with it.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/DVLRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace DVL {

// The failure of an APIRequest, by value.
struct ErrorInfo
{
    static constexpr uint32_t CORE_FAILURE = 1;   // the session core failed it ("Command aborted", ...)
    static constexpr uint32_t CANCELLED = 2;      // cancelled or aborted through abort()
    static constexpr uint32_t SERVER_FLAGGED = 4; // error reply with header flag bit 16
    static constexpr uint32_t SERVER = 5;         // any other error reply

    uint32_t kind = 0;
    int32_t code = 0;
    std::string message;
    std::string detail;
};

} // namespace DVL

namespace DVL::UI {

class Resolver;

class APIRequest : private DVLRequest
{
public:
    enum Status : uint32_t { CREATED = 1, STARTED = 2, COMPLETED = 3, FAILED = 4 };

    class UIDelegate
    {
    public:
        virtual ~UIDelegate() = default;
        virtual void onCompleted(APIRequest* request) = 0;
        virtual void onFailed(APIRequest* request, const ErrorInfo& error) = 0;
        // Runs the function later on the application's UI thread.
        virtual void post(const std::function<void()>& fn) = 0;
    };

    // Takes over the packet and the delegate. UI thread.
    APIRequest(const char* name, NetClient& netClient, ZWT::PKT::BasePacket* packet, UIDelegate* delegate);
    // Builds a type-41 packet carrying the API code.
    APIRequest(const char* name, NetClient& netClient, uint32_t apiCode, UIDelegate* delegate);

    // UI thread.
    void start(uint64_t owner);
    void cancel();

    // Network thread: hand the outcome to the UI thread.
    void io_onCompleted();
    void io_onError(const ErrorInfo& info);

    // Drops one reference; the last deletes the request.
    void release() override;

    Status status() const noexcept { return m_status; }
    uint64_t owner() const noexcept { return m_owner; }
    int32_t refCount() const noexcept { return m_refs.load(); }
    using DVLRequest::name;
    using DVLRequest::packet;
    using DVLRequest::requestId;

protected:
    ~APIRequest() override;

    // The answer packet, for the traits of a GenericAPIRequest.
    virtual void onAnswer(ZWT::PKT::BasePacket& packet) = 0;

private:
    void onOk(ZWT::PKT::Ok& packet) override;
    void onError(const ProgressStatus& status) override;
    void onErr(ZWT::PKT::Error& packet) override;
    void onOther(ZWT::PKT::BasePacket& packet) override;
    void hook() override;
    void sendOnChannel(uint32_t channel) override;
    void abort() override;

    Resolver* findResolver(bool log) const;
    void onReply(ZWT::PKT::BasePacket& packet);
    // A closure on the network loop that holds a reference to the request.
    void postIO(void (APIRequest::*step)());
    void io_start();
    void io_cancel();
    // A callable that keeps one reference until it is destroyed.
    std::shared_ptr<APIRequest> self();
    void ui_finish(Status status, const ErrorInfo* error);

    std::atomic<int32_t> m_refs{1};
    UIDelegate* m_delegate;
    uint64_t m_owner = 0;
    Status m_status = CREATED;
    // The UI thread: the one that made the request.
    [[no_unique_address]] ASIO::ThreadMark m_uiThread;
};

template <class T>
class GenericAPIRequest : public APIRequest
{
public:
    GenericAPIRequest(const char* name, NetClient& netClient, UIDelegate* delegate)
        : APIRequest(name, netClient, T::createPacket(), delegate)
    {
    }
    T& traits() noexcept { return m_traits; }

protected:
    void onAnswer(ZWT::PKT::BasePacket& packet) override { m_traits.onAnswer(*this, packet); }

private:
    T m_traits;
};

} // namespace DVL::UI
