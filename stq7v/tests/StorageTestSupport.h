#pragma once
// What the storage client tests share: loaders that record their hooks (the
// test thread waits for a final state), digests and base64 for comparing
// against the storage stand-in's log.

#include "JSON/Array.h"
#include "JSON/Object.h"
#include "STQ7V/SCDownloader.h"
#include "STQ7V/SCUploader.h"
#include "Utils/Base64.h"
#include "Utils/Hash.h"
#include "support/WaitUntil.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace stq7vtest {

inline std::string sha256Hex(const std::string& bytes)
{
    NCrypt::SHA256Hash hash;
    hash.update(bytes.data(), static_cast<int32_t>(bytes.size()));
    uint8_t digest[NCrypt::SHA256Hash::DigestLength];
    hash.final(digest);
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// The element as an object (the shared empty object otherwise).
inline const JSON::Object& objectAt(const JSON::Array& array, size_t index)
{
    const JSON::Entry* entry = array.at(index);
    return entry && entry->type() == JSON::TypeObject ? static_cast<const JSON::Object&>(*entry) : JSON::Object::dummy;
}

inline std::string fromBase64(const std::string& text)
{
    std::string out(static_cast<size_t>(Utils::base64DecodedSize(static_cast<int32_t>(text.size()))), '\0');
    out.resize(static_cast<size_t>(Utils::base64Decode(text.data(), static_cast<int32_t>(text.size()), out.data())));
    return out;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool fileExists(const std::string& path)
{
    std::ifstream in(path);
    return in.good();
}

// Bytes that differ from position to position, for files whose parts must
// land in the right place.
inline std::string pattern(size_t n, unsigned seed = 7)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xff);
    return out;
}

// The hooks' reports as lines: "error K,C,text", "state P>N" (thread-safe).
class Journal
{
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string errors() const
    {
        std::string out;
        for (const std::string& line : lines())
            if (line.rfind("error ", 0) == 0)
                out += line.substr(6) + ";";
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class TestUploader : public STQ7V::SCUploader
{
public:
    using SCUploader::SCUploader;

    bool waitFinal() { return support::waitUntil([&] { return uploadState() >= DONE; }); }

    Journal journal;
    std::atomic<uint64_t> lastProgress{0};
    std::atomic<bool> progressWentBack{false};

protected:
    void onUploadError(unsigned kind, int code, const std::string& text) override
    {
        journal.add("error " + std::to_string(kind) + "," + std::to_string(code) + "," + text);
    }
    void onUploadStateChanged(uint32_t previous) override
    {
        journal.add("state " + std::to_string(previous) + ">" + std::to_string(uploadState()));
    }
    void onUploadProgress(uint64_t sent) override
    {
        if (sent < lastProgress)
            progressWentBack = true;
        lastProgress = sent;
    }
};

class TestDownloader : public STQ7V::SCDownloader
{
public:
    using SCDownloader::SCDownloader;

    bool waitFinal() { return support::waitUntil([&] { return downloadState() >= DONE; }); }

    Journal journal;
    std::atomic<uint64_t> lastProgress{0};
    std::atomic<uint32_t> progressReports{0};

protected:
    void onDownloadError(unsigned kind, int code, const std::string& text) override
    {
        journal.add("error " + std::to_string(kind) + "," + std::to_string(code) + "," + text);
    }
    void onDownloadStateChanged(uint32_t previous) override
    {
        journal.add("state " + std::to_string(previous) + ">" + std::to_string(downloadState()));
    }
    void onDownloadProgress(uint64_t bytes) override
    {
        lastProgress = bytes;
        ++progressReports;
    }
};

} // namespace stq7vtest
