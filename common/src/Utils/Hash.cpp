/*
 * Computes digests through OpenSSL's EVP calls. The base class drives one context through init,
 * update and final, and the subclasses only choose the algorithm.
 */
#include "Utils/Hash.h"

#include "Exception.h"

#include <openssl/evp.h>

namespace NCrypt {

EvpHash::EvpHash(const EVP_MD* algorithm) : m_algorithm(algorithm), m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx)
        throw MemoryException(static_cast<int32_t>(sizeof(void*)));
    // A failed start (a forbidden algorithm) shows in the results of update and final.
    EvpHash::init();
}

EvpHash::~EvpHash() { EVP_MD_CTX_free(m_ctx); }

int32_t EvpHash::init() { return EVP_DigestInit_ex(m_ctx, m_algorithm, nullptr); }

int32_t EvpHash::update(const void* data, int32_t length)
{
    // Converted to size_t, a negative length would become a huge one and the library would read
    // far past the data.
    if (length < 0)
        return 0;
    return EVP_DigestUpdate(m_ctx, data, static_cast<size_t>(length));
}

int32_t EvpHash::final(uint8_t* out) { return EVP_DigestFinal_ex(m_ctx, out, nullptr); }

MD5Hash::MD5Hash() : EvpHash(EVP_md5()) {}
SHA1Hash::SHA1Hash() : EvpHash(EVP_sha1()) {}
SHA256Hash::SHA256Hash() : EvpHash(EVP_sha256()) {}

} // namespace NCrypt
