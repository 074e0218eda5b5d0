#pragma once
// DVL::LoginRequest: the Login packet that opens a session, and the reading
// of its reply (the own contact record, server time, roster type, connection
// time-out, limited-session bit and the storage configuration).
// DVL::SecondLoginRequest: the login of a further account on the same
// connection; it reports to the listener's second-login progress.
//
// Thread: the network thread (the transport sends the login itself right
// after the handshake). Ownership: as DVL::BaseRequest.

#include "DVL/BaseRequest.h"

namespace STQ7V {
struct StorageInfo;
} // namespace STQ7V

namespace ZWT {
class KVReader;
struct LoginInfo;
} // namespace ZWT

namespace DVL {

class LoginRequest : public BaseRequest
{
public:
    LoginRequest(ClientImpl& client, const ZWT::LoginInfo& info);

    void onOk(ZWT::PKT::Ok& packet) override;
    void onErr(ZWT::PKT::Error& packet) override;

    // Reads a storage group's entries up to its end marker (consumed).
    static void readStorageConfig(ZWT::KVReader& reader, STQ7V::StorageInfo& info);

private:
    // One entry after the own contact record.
    void readReplyEntry(ZWT::KVReader& reader);

    bool m_limitedSession = false;
};

class SecondLoginRequest : public BaseRequest
{
public:
    SecondLoginRequest(ClientImpl& client, uint32_t number, ZWT::PKT::BasePacket* packet);

    void onSuccess(const ProgressStatus& status) override;
    void onErr(ZWT::PKT::Error& packet) override;

private:
    const uint32_t m_number;
};

} // namespace DVL
