#pragma once
// DVL::UI::UploadersMap: the running attachment uploaders of one UI client,
// keyed by their message's 64-bit key, so that replies and server events
// about a message find its uploader.
//
// Thread: UI thread. Ownership: owned by its client; holds one reference
// to each uploader.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"

#include <cstdint>
#include <map>

namespace DVL::UI {

class UploadersMap
{
public:
    UploadersMap() = default;
    UploadersMap(const UploadersMap&) = delete;
    UploadersMap& operator=(const UploadersMap&) = delete;
    ~UploadersMap() { clear(); }

    // Files the uploader under its message key (a counted reference).
    void add(AttachmentUploader& uploader);
    // Null (and a log line) when no uploader has the key.
    AttachmentUploader* find(uint64_t key) const;
    // Moves the uploader of oldKey to newKey (the server approved the message).
    void remap(uint64_t newKey, uint64_t oldKey);
    // Whether the uploader was in the map under its key; its reference is
    // dropped.
    bool remove(AttachmentUploader& uploader);
    // Stops every uploader (in key order, nothing committed) and empties
    // the map.
    void clear();
    bool hasUploaders() const noexcept { return !m_uploaders.empty(); }
    size_t size() const noexcept { return m_uploaders.size(); }

private:
    std::map<uint64_t, RefObj::Ptr<AttachmentUploader>> m_uploaders;
    // The client's UI thread: the one that made the client and its map.
    [[no_unique_address]] ASIO::ThreadMark m_thread;
};

} // namespace DVL::UI
