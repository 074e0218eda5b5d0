#pragma once
// DVL::UI::AttachmentMessage: the payload of a message that carries files
// (meta type 2): the kind of the set, the device, one item per file with
// its storage ids, size, dimensions, preview and upload status, and, for a
// reply, the items of the quoted message found in its quote meta.
//
// The uploaders build one for an outgoing message and write it back into
// the meta with toJSON; the downloader and the re-send of a pending message
// read it from a message.
//
// Thread: UI. Ownership: a short-lived plain value of its caller.

#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageMeta.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace JSON {
class Object;
}

namespace DVL::UI {

// The files an uploader attached to its outgoing message, in item order.
struct UploadFile
{
    std::string path;
    std::string previewPath;
};
using UploadFiles = std::vector<UploadFile>;

// The application data an uploader attaches to its outgoing message: its
// files in the order of the attachment meta's entries (entry n is file n).
class UploaderAppData : public MsgAppData
{
public:
    UploaderAppData() = default;
    explicit UploaderAppData(UploadFiles list) : files(std::move(list)) {}

    UploadFiles files;
};

// The uploader's files of an outgoing message; null when it has none.
const UploadFiles* uploadFilesOf(const AMessage& message);

class AttachmentMessage : public AMetaMessage
{
public:
    enum Kind : int32_t { KindFile = 1, KindImage = 2, KindSound = 3 };
    enum Status : uint32_t { StatusNone = 1, StatusPending = 3, StatusReady = 4, StatusFailed = 6 };

    struct File
    {
        std::string sid;
        std::string publishURI;
        std::string localPath; // the sender's own file; never written
        uint64_t size = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    struct Item
    {
        File preview;
        std::string sid;
        std::string publishURI;
        std::string name;
        std::string localPath;
        uint64_t size = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t duration = 0;
        uint32_t status = StatusNone;

        // Fills the item from an entry object; false when the object has
        // neither "sid" nor "status" (it is no entry).
        bool parse(const JSON::Object& object);
        // Writes the members into an open object.
        void write(JSON::Writer& writer) const;
    };

    AttachmentMessage() noexcept : AMetaMessage(MetaAttachment) {}
    // Reads the meta of a message; files gives the local paths of an
    // outgoing message's items (may be null). A parse failure leaves it empty.
    explicit AttachmentMessage(const MessageFields& message, const UploadFiles* files = nullptr);
    // The files come from the message's uploader data, when it has some.
    explicit AttachmentMessage(const AMessage& message);

    // Appends the meta of message with these items: a new attachment meta,
    // or, for a message with another payload, that payload with the items as
    // its "files" array. Nothing is appended when the merge fails.
    void toJSON(std::string& out, const MessageFields& message, bool listForm) const;
    void toJSON(std::string& out, const AMessage& message, bool listForm) const
    {
        toJSON(out, messageFields(message), listForm);
    }
    // 1 without items; the status of the first item not ready; else 4.
    uint32_t overallStatus() const noexcept;
    // Adds the entries of one meta object to items.
    static void readItems(const JSON::Object& object, std::vector<Item>& items, const Utils::EString& defaultName,
                          const UploadFiles* files);

    int32_t kind = 0;
    std::string device;
    std::vector<Item> items;
    std::vector<Item> quotedItems;

private:
    void writeItems(std::string& out, size_t first) const;
    void mergeInto(std::string& out, const MessageFields& message) const;
};

} // namespace DVL::UI
