/*
 * Holds a certificate's bytes and common name in one shared Data block, and orders, compares and
 * describes certificates. The constructors copy the caller's DER buffer, so it can be released
 * straight afterwards, as toCertificate in XSSLTransport.cpp does. Status::toString turns an
 * outcome code and host into text and needs the certificate only for a name mismatch.
 */
#include "SSL/SSLCertificate.h"

#include "Utils/functions.h"

#include <cstdlib>
#include <cstring>

SSLCertificate::Data::Data(const void* der, int32_t length, std::string commonName)
    : m_commonName(std::move(commonName))
{
    // The common name is kept even when no bytes are; m_der then stays null and m_length 0, which
    // is what empty() tests.
    if (der == nullptr || length <= 0)
        return;
    m_der = static_cast<uint8_t*>(malloc(size_t(length)));
    // The destructor does not run when a constructor throws, but nothing has been allocated at
    // this point, so nothing leaks.
    if (m_der == nullptr)
        throw MemoryException(length);
    memcpy(m_der, der, size_t(length));
    m_length = uint32_t(length);
}

SSLCertificate::Data::~Data()
{
    free(m_der);
}

SSLCertificate::SSLCertificate() : SSLCertificate(nullptr, 0, std::string()) {}

SSLCertificate::SSLCertificate(const void* der, int32_t length, std::string commonName)
    : m_data(makeRef<Data>(der, length, std::move(commonName)))
{
}

int SSLCertificate::compare(const SSLCertificate& other) const noexcept
{
    const uint32_t a = length();
    const uint32_t b = other.length();
    if (a != b)
        return a < b ? -1 : 1;
    // Two empty certificates have null pointers, which must not reach memcmp.
    if (a == 0)
        return 0;
    const int c = memcmp(der(), other.der(), a);
    // memcmp promises only a sign, so the result is reduced to the -1, 0 or 1 that compare()
    // returns.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string SSLCertificate::Status::toString(const SSLCertificate& certificate) const
{
    std::string out;
    const char* h = host.c_str();
    switch (code) {
    case kValid:
        return Utils::appendFormat(out, "Certificate for '%s' is valid.", h);
    case kNotFound:
        return Utils::appendFormat(out, "Certificate for '%s' not found.", h);
    case kSelfSigned:
        return Utils::appendFormat(
            out, "Certificate verification for '%s' failed. This is self signed certificate.", h);
    case kRootNotFound:
        return Utils::appendFormat(
            out, "Certificate verification for '%s' failed. Root certificate not found.", h);
    case kUntrustedRoot:
        return Utils::appendFormat(out,
                                   "Certificate verification for '%s' failed. This certificate signed "
                                   "with untrusted or unknown root certificate.",
                                   h);
    case kExpired:
        return Utils::appendFormat(
            out, "Certificate verification for '%s' failed. Certificate is expired.", h);
    case kNameMismatch:
        return Utils::appendFormat(
            out, "Certificate verification for '%s' failed. Certificate have different CN pattern '%s'.",
            h, certificate.commonName().c_str());
    case kFailed:
        return Utils::appendFormat(out, "Certificate verification for '%s' failed.", h);
    // code is a plain int32_t, so a value outside the enum can get here and yields the empty
    // string.
    default:
        return out;
    }
}
