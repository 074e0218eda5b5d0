/*
 * Checks the MD5, SHA-1 and SHA-256 classes against published vectors and against the digests that
 * the openssl command prints for random data. A table pairs each algorithm's command name and
 * digest length with a factory, so the same test body runs over all three through the IHash
 * interface. The shared digest helper feeds the data with update, ends with final and returns
 * lowercase hex; it does not call init, so an object that is used again must be initialised first.
 */
#include "Utils/Hash.h"
#include "Utils/Random.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string hex(const uint8_t* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

struct Algorithm
{
    const char* name; // as the openssl command names it
    int32_t length;
    std::unique_ptr<NCrypt::IHash> (*make)();
};

// The order matters: tests pick entries by index, md5 at 0, sha1 at 1 and sha256 at 2.
const Algorithm kAlgorithms[] = {
    {"md5", NCrypt::MD5Hash::DigestLength, [] { return std::unique_ptr<NCrypt::IHash>(new NCrypt::MD5Hash); }},
    {"sha1", NCrypt::SHA1Hash::DigestLength, [] { return std::unique_ptr<NCrypt::IHash>(new NCrypt::SHA1Hash); }},
    {"sha256", NCrypt::SHA256Hash::DigestLength,
     [] { return std::unique_ptr<NCrypt::IHash>(new NCrypt::SHA256Hash); }},
};

// Chunk 0 means the whole input in one update. The step becomes size + 1 so that it is never zero:
// "abc" gives a step of 4 and one update of 3 bytes, while empty data skips the loop and goes
// straight to final.
std::string digest(const Algorithm& a, NCrypt::IHash& h, const std::string& data, size_t chunk = 0)
{
    if (chunk == 0)
        chunk = data.size() + 1;
    for (size_t at = 0; at < data.size(); at += chunk) {
        const size_t n = std::min(chunk, data.size() - at);
        EXPECT_EQ(h.update(data.data() + at, static_cast<int32_t>(n)), 1);
    }
    uint8_t out[64];
    EXPECT_EQ(h.final(out), 1);
    return hex(out, static_cast<size_t>(a.length));
}

struct Known
{
    const char* input;
    const char* md5;
    const char* sha1;
    const char* sha256;
};

// RFC 1321 and FIPS 180-4 example vectors.
const Known kKnown[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3",
     "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
};

TEST(Hash, KnownVectorsWholeAndInPieces)
{
    for (const auto& k : kKnown) {
        SCOPED_TRACE(k.input);
        // Must list the digests in the order of kAlgorithms, since one index walks both.
        const char* expected[] = {k.md5, k.sha1, k.sha256};
        for (size_t i = 0; i < 3; ++i) {
            auto h = kAlgorithms[i].make();
            EXPECT_EQ(digest(kAlgorithms[i], *h, k.input), expected[i]) << kAlgorithms[i].name;
            // The same object again after init, fed one byte at a time.
            EXPECT_EQ(h->init(), 1);
            EXPECT_EQ(digest(kAlgorithms[i], *h, k.input, 1), expected[i]) << kAlgorithms[i].name;
        }
    }
}

TEST(Hash, InitDiscardsPendingData)
{
    NCrypt::SHA256Hash h;
    EXPECT_EQ(h.update("garbage", 7), 1);
    EXPECT_EQ(h.init(), 1);
    EXPECT_EQ(digest(kAlgorithms[2], h, "abc"), kKnown[1].sha256);
}

TEST(Hash, NegativeLengthFails)
{
    NCrypt::MD5Hash h;
    EXPECT_EQ(h.update("abc", -1), 0);
}

std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(Hash, MatchesOpensslDgstOnRandomData)
{
    char path[] = "/tmp/hashtestXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Utils::Random random;
    // 55 bytes is the longest input whose padding (one byte plus an 8-byte length) still fits a
    // 64-byte block; 56 needs a second block. With pieces of 777, 100003 bytes take 128 full
    // updates and one of 547.
    for (uint32_t size : {1u, 55u, 56u, 64u, 1000u, 100003u}) {
        std::string data(size, '\0');
        random.fillBytes(data.data(), size);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before openssl reads it.
        std::ofstream(path, std::ios::binary) << data;
        for (const auto& a : kAlgorithms) {
            // "-r" prints "<hex> *<file>".
            const std::string line = runCommand(std::string("openssl dgst -") + a.name + " -r " + path);
            // If the command could not run, the output is empty and the test stops here.
            ASSERT_GE(line.size(), static_cast<size_t>(a.length * 2)) << a.name;
            auto h = a.make();
            EXPECT_EQ(digest(a, *h, data, 777), line.substr(0, static_cast<size_t>(a.length * 2)))
                << a.name << " size " << size;
        }
    }
    unlink(path);
}

} // namespace
