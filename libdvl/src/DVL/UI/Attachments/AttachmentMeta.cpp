/*
 * Turns the JSON meta of a message into attachment items and back. The constructor parses the
 * meta, reads the message's own items together with the local paths of its uploads, then the items
 * of the quoted message. toJSON writes the items out in the layout readItems understands, or
 * mergeInto adds them to the meta of a message of another type. Unknown statuses and kinds travel
 * as numbers, so they survive a read and a write.
 */
#include "DVL/UI/Attachments/AttachmentMeta.h"

#include "JSON/Array.h"
#include "JSON/Object.h"
#include "JSON/Writer.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

// Indexed by kind - 1, so the order has to follow the values from KindFile to KindSound.
const char* const kKindNames[] = {"file", "image", "sound"};

uint32_t statusFromText(const Utils::EString& text)
{
    if (text == "pending")
        return AttachmentMessage::StatusPending;
    if (text == "ready")
        return AttachmentMessage::StatusReady;
    if (text == "failed")
        return AttachmentMessage::StatusFailed;
    // Text that is not one of the names is read as a number, the form Item::write() uses for a
    // status without a name.
    return text.toUInt();
}

int32_t kindFromText(const Utils::EString& text)
{
    for (int32_t kind = AttachmentMessage::KindFile; kind <= AttachmentMessage::KindSound; ++kind)
        if (text == kKindNames[kind - 1])
            return kind;
    return static_cast<int32_t>(text.toUInt());
}

const char* statusName(uint32_t status)
{
    switch (status) {
    case AttachmentMessage::StatusPending:
        return "pending";
    case AttachmentMessage::StatusReady:
        return "ready";
    case AttachmentMessage::StatusFailed:
        return "failed";
    default:
        return nullptr;
    }
}

void writeIfSet(JSON::Writer& writer, const Utils::EString& key, uint64_t value)
{
    // Zero is left out because readers take a missing number as 0; the text form below does the
    // same with empty strings.
    if (value != 0)
        writeNumber(writer, key, value);
}

void writeIfSet(JSON::Writer& writer, const Utils::EString& key, const std::string& text)
{
    if (!text.empty())
        writeString(writer, key, text);
}

// The storage members shared by an item and its preview.
void readFile(const JSON::Object& object, AttachmentMessage::File& file)
{
    file.publishURI = object.getString("publishURI", file.publishURI);
    file.size = object.getUInt64("size", 0);
    file.width = object.getUInt("width", 0);
    file.height = object.getUInt("height", 0);
}

} // namespace

bool AttachmentMessage::Item::parse(const JSON::Object& object)
{
    const JSON::Value* statusValue = object.findValue("status");
    const JSON::Value* sidValue = object.findValue("sid");
    // An object with neither key is not an attachment, which is how readItems() tells a root that
    // only holds a list from one that is an item itself. A key with a null value still counts as
    // present but leaves its field alone.
    if (!object.find("sid") && !object.find("status"))
        return false;
    if (statusValue && statusValue->type() != JSON::TypeNull)
        status = statusFromText(statusValue->slice());
    if (sidValue && sidValue->type() != JSON::TypeNull)
        sid = sidValue->text();
    name = object.getString("name", name);
    // Read into a fresh File, so a missing URI or size clears the item's value, while a missing
    // name or SID keeps it.
    File own;
    readFile(object, own);
    publishURI = std::move(own.publishURI);
    size = own.size;
    width = own.width;
    height = own.height;
    duration = object.getUInt("duration", 0);
    if (const JSON::Object* previewObject = object.findObject("preview")) {
        preview.sid = previewObject->getString("sid", preview.sid);
        readFile(*previewObject, preview);
    }
    return true;
}

void AttachmentMessage::Item::write(JSON::Writer& writer) const
{
    if (const char* text = statusName(status))
        writeString(writer, "status", text);
    else
        writeNumber(writer, "status", status);
    writeIfSet(writer, "name", name);
    writeIfSet(writer, "size", size);
    writeIfSet(writer, "width", width);
    writeIfSet(writer, "height", height);
    writeIfSet(writer, "duration", duration);
    writeIfSet(writer, "sid", sid);
    writeIfSet(writer, "publishURI", publishURI);
    // A preview without a SID is not written at all, even when its other fields are set.
    if (preview.sid.empty())
        return;
    writer.key("preview");
    writer.output().push_back('{');
    JSON::Writer inner(writer.output());
    writeString(inner, "sid", preview.sid);
    writeIfSet(inner, "publishURI", preview.publishURI);
    writeIfSet(inner, "size", preview.size);
    writeIfSet(inner, "width", preview.width);
    writeIfSet(inner, "height", preview.height);
}

void AttachmentMessage::readItems(const JSON::Object& object, std::vector<Item>& items,
                                  const Utils::EString& defaultName, const UploadFiles* files)
{
    auto append = [&](Item&& item) {
        if (files) {
            // Upload files are matched by position among the accepted items: a root item takes 0
            // and the list goes on from 1. An element that fails to parse uses up no position, and
            // items beyond the upload list get empty paths.
            const size_t index = items.size();
            item.localPath = index < files->size() ? (*files)[index].path : std::string();
            item.preview.localPath = index < files->size() ? (*files)[index].previewPath : std::string();
        }
        items.push_back(std::move(item));
    };
    Item root;
    if (root.parse(object)) {
        if (root.name.empty())
            root.name = defaultName.toString();
        append(std::move(root));
    }
    const JSON::Entry* list = object.find("items");
    // "files" is tried only when "items" is missing; an "items" that is not an array ends the
    // reading here.
    if (!list)
        list = object.find("files");
    if (!list || list->type() != JSON::TypeArray)
        return;
    for (const JSON::Entry* element : static_cast<const JSON::Array*>(list)->elements()) {
        Item item;
        if (element->type() == JSON::TypeObject && item.parse(static_cast<const JSON::Object&>(*element)))
            append(std::move(item));
    }
}

const UploadFiles* uploadFilesOf(const AMessage& message)
{
    // Null when the message has no app data or data of another type. The result points into the
    // message's own data, so it must not be kept longer than that.
    const auto* data = dynamic_cast<const UploaderAppData*>(message.appData());
    return data ? &data->files : nullptr;
}

AttachmentMessage::AttachmentMessage(const AMessage& message)
    : AttachmentMessage(messageFields(message), uploadFilesOf(message))
{
}

AttachmentMessage::AttachmentMessage(const MessageFields& message, const UploadFiles* files)
    : AMetaMessage(MetaAttachment)
{
    JSON::Object meta;
    // Meta that does not parse leaves the object with its default kind and no items.
    if (!parseMetaText(meta, message.meta, "Fail parse message meta"))
        return;
    const JSON::Value* atype = meta.findValue("atype");
    kind = atype ? kindFromText(atype->slice()) : 0;
    device = meta.getString("device", device);
    readItems(meta, items, message.text, files);
    const JSON::Object& quoted = meta.safeObject("quoted").safeObject("meta");
    // Quoted items get no upload files and so no local path; saving one always goes through a
    // download.
    if (quoted.size() > 0)
        readItems(quoted, quotedItems, Utils::EString(), nullptr);
}

uint32_t AttachmentMessage::overallStatus() const noexcept
{
    if (items.empty())
        return StatusNone;
    // The first item that is not ready decides, in list order: ready, failed, pending gives
    // failed.
    for (const Item& item : items)
        if (item.status != StatusReady)
            return item.status;
    return StatusReady;
}

void AttachmentMessage::writeItems(std::string& out, size_t first) const
{
    out.push_back('[');
    JSON::Writer list(out, JSON::Writer::ArrayKind);
    for (size_t i = first; i < items.size(); ++i) {
        JSON::Writer object = JSON::Writer::beginObject(list);
        items[i].write(object);
    }
}

void AttachmentMessage::mergeInto(std::string& out, const MessageFields& message) const
{
    JSON::Object meta;
    try {
        meta.parse(message.meta);
        std::string files;
        writeItems(files, 0);
        // The array is already JSON text, so it goes in as a raw value. If anything up to here
        // throws, the error is logged and out stays untouched.
        meta.insert("files", new JSON::Value(JSON::TypeRaw, files), false);
    } catch (const std::exception& e) {
        LOG(Log::PNC, "DVL::UI fail add attachments to meta [%.*s]: %s", message.meta.length(), message.meta.data(),
            e.what());
        return;
    }
    meta.write(out);
}

void AttachmentMessage::toJSON(std::string& out, const MessageFields& message, bool listForm) const
{
    // Meta of another type keeps its own members and only gains the attachments under "files".
    if (message.metaType != MetaNone && message.metaType != MetaAttachment) {
        mergeInto(out, message);
        return;
    }
    out.push_back('{');
    JSON::Writer writer(out);
    writeType(MetaAttachment, writer);
    if (kind >= KindFile && kind <= KindSound)
        writeString(writer, "atype", kKindNames[kind - 1]);
    else
        writeSignedNumber(writer, "atype", kind);
    writeIfSet(writer, "device", device);
    size_t first = 0;
    // With three items, the first goes into the root object and the other two under "items", the
    // order in which readItems() collects them. In list form all three go under "items".
    if (!listForm && !items.empty()) {
        items[0].write(writer);
        first = 1;
    }
    if (first < items.size()) {
        writer.key("items");
        writeItems(out, first);
    }
}

} // namespace DVL::UI
