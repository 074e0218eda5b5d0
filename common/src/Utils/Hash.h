#pragma once
// NCrypt::IHash: one interface over the MD5, SHA-1 and SHA-256 digests of
// the crypto library.
//
//   NCrypt::SHA1Hash h;               // ready for update()
//   h.update(data, length);           // any number of times
//   h.final(digest);                  // SHA1Hash::DigestLength bytes
//   h.init();                         // before hashing again
//
// Every operation returns the crypto library's result: 1 for success, 0 for
// failure (for instance an algorithm the library's configuration forbids).
// Nothing is logged or raised after construction.
//
// Thread: one at a time. Ownership: each object owns its digest context.

#include <cstdint>

struct evp_md_ctx_st; // the crypto library's digest context
struct evp_md_st;     // and algorithm

namespace NCrypt {

class IHash
{
public:
    virtual ~IHash() = default;
    // Starts a new digest, discarding any state.
    virtual int32_t init() = 0;
    // Adds length bytes of data; a negative length fails (0).
    virtual int32_t update(const void* data, int32_t length) = 0;
    // Writes the digest to out, which holds the algorithm's digest length.
    virtual int32_t final(uint8_t* out) = 0;
};

// The shared implementation: one digest context of one algorithm.
class EvpHash : public IHash
{
public:
    ~EvpHash() override;
    EvpHash(const EvpHash&) = delete;
    EvpHash& operator=(const EvpHash&) = delete;

    int32_t init() override;
    int32_t update(const void* data, int32_t length) override;
    int32_t final(uint8_t* out) override;

protected:
    // Allocates and initialises the context; raises MemoryException when the
    // context cannot be had.
    explicit EvpHash(const evp_md_st* algorithm);

private:
    const evp_md_st* m_algorithm;
    evp_md_ctx_st* m_ctx;
};

class MD5Hash final : public EvpHash
{
public:
    static constexpr int32_t DigestLength = 16;
    MD5Hash();
};

class SHA1Hash final : public EvpHash
{
public:
    static constexpr int32_t DigestLength = 20;
    SHA1Hash();
};

class SHA256Hash final : public EvpHash
{
public:
    static constexpr int32_t DigestLength = 32;
    SHA256Hash();
};

} // namespace NCrypt
