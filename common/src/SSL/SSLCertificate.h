#pragma once
// SSLCertificate: a server certificate as the certificate manager sees it:
// its DER bytes and the subject's common name. A value handle: copies share
// one reference-counted Data block, so certificates are cheap to keep in the
// manager's containers.
//
// Order and equality look at the DER bytes only (shorter first, then memcmp);
// the common name plays no part. All empty certificates are equal.
//
// Thread: any for reading (the data never changes after construction).

#include "RefObj.h"

#include <cstdint>
#include <string>

class SSLCertificate
{
public:
    // The verification outcome the TLS transport hands to the manager.
    struct Status
    {
        enum Code : int32_t {
            kValid = 0,
            kNotFound = 1,
            kSelfSigned = 2,
            kRootNotFound = 3,
            kUntrustedRoot = 4,
            kExpired = 5,
            kNameMismatch = 6,
            kFailed = 7,
        };

        Status(int32_t code_, std::string host_) : code(code_), host(std::move(host_)) {}

        // A human-readable text for this outcome and certificate (the host
        // first, for a name mismatch then the certificate's common name);
        // empty for an unknown code.
        std::string toString(const SSLCertificate& certificate) const;

        int32_t code;
        std::string host;
    };

    // An empty certificate: no bytes, empty name.
    SSLCertificate();
    // Copies length bytes from der (none when der is null or length <= 0)
    // and the name. Raises MemoryException when the copy cannot be allocated.
    SSLCertificate(const void* der, int32_t length, std::string commonName);

    const uint8_t* der() const noexcept { return m_data->m_der; }
    uint32_t length() const noexcept { return m_data->m_length; }
    const std::string& commonName() const noexcept { return m_data->m_commonName; }
    bool empty() const noexcept { return m_data->m_length == 0; }

    // -1, 0 or 1 by the certificate order.
    int compare(const SSLCertificate& other) const noexcept;
    bool operator<(const SSLCertificate& other) const noexcept { return compare(other) < 0; }
    bool operator==(const SSLCertificate& other) const noexcept { return compare(other) == 0; }

private:
    class Data : public RefObj
    {
    public:
        Data(const void* der, int32_t length, std::string commonName);
        ~Data() override;
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;

        uint8_t* m_der = nullptr;
        uint32_t m_length = 0;
        std::string m_commonName;
    };

    RefObj::Ptr<Data> m_data;
};
