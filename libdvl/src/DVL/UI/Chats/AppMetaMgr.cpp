/*
 * Reads link previews and a voicemail description out of a JSON text, writes the previews back,
 * and edits the preview list inside such a text. parse() fills the public records and, for a
 * voicemail, the record that getVoicemail() exposes. The two static editors use no instance state:
 * they work on local JSON objects and overwrite the caller's string only after their parsing has
 * succeeded.
 */
#include "DVL/UI/Chats/AppMetaMgr.h"

#include "DVL/UI/Chats/MessageComposer.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "JSON/Writer.h"
#include "Log/Log.h"

#include <exception>

namespace DVL {

namespace {

namespace Key = UI::AppMetaKey;

const std::string kEmpty;

AppMetaMgr::TranscriptStatus transcriptStatusOf(const std::string& text)
{
    if (text == "ready")
        return AppMetaMgr::TranscriptReady;
    if (text == "pending")
        return AppMetaMgr::TranscriptPending;
    if (text == "failed")
        return AppMetaMgr::TranscriptFailed;
    return AppMetaMgr::TranscriptNone;
}

// Parses text into object; logs a failure with the text as the format's
// first argument shows it (a %s or a %.*s form) and answers false.
bool parseLogged(JSON::Object& object, const Utils::EString& text, bool sliceForm)
{
    try {
        object.parse(text);
        return true;
    } catch (const std::exception& e) {
        if (sliceForm) {
            LOG(Log::PNC, "DVL::UI::AppMetaMgr fail parse APP META [%.*s]: %s", text.length(), text.data(), e.what());
        } else {
            const std::string shown = text.toString();
            LOG(Log::PNC, "DVL::UI::AppMetaMgr fail parse APP META [%s]: %s", shown.c_str(), e.what());
        }
        return false;
    }
}

// Just the value is escaped; the key is copied raw, so it must hold no character that JSON would
// escape.
void writeMember(std::string& out, const Utils::EString& key, const std::string& value, bool first)
{
    if (!first)
        out += ',';
    out += '"';
    out.append(key.data(), static_cast<size_t>(key.length()));
    out += "\":\"";
    JSON::appendEscaped(out, Utils::EString(value));
    out += '"';
}

// The object written compactly, or an empty text when it has no member.
void writeOrEmpty(const JSON::Object& object, std::string& out, bool emptyWhenBare)
{
    out.clear();
    // dropLinkPreviews() passes false and gets {} for a bare object; keepLinkPreviews() passes
    // true and gets an empty string.
    if (emptyWhenBare && object.size() == 0)
        return;
    object.write(out);
}

} // namespace

AppMetaMgr::AppMetaMgr() = default;
AppMetaMgr::AppMetaMgr(AppMetaMgr&&) noexcept = default;
AppMetaMgr& AppMetaMgr::operator=(AppMetaMgr&&) noexcept = default;

AppMetaMgr::~AppMetaMgr()
{
    // parse() sets record and type together, so a record under another type means that pairing was
    // broken. This only logs; the unique_ptr frees the record.
    if (m_voicemail && m_type != TypeVoicemail)
        LOG(Log::PNC, "DVL::AppMetaMgr info is NOT NULL but type %u is not supported", static_cast<unsigned>(m_type));
}

const AppMetaMgr::VoicemailInfo& AppMetaMgr::getVoicemail() const noexcept
{
    static const VoicemailInfo empty;
    // Both tests matter: the defaulted move copies m_type but empties the pointer, so a moved-from
    // manager can still say voicemail without a record.
    return m_type == TypeVoicemail && m_voicemail ? *m_voicemail : empty;
}

void AppMetaMgr::parse(const Utils::EString& text)
{
    urls.clear();
    if (text.empty())
        return;
    JSON::Object root;
    if (!parseLogged(root, text, true))
        return;
    if (const JSON::Array* list = root.findArray(Key::Urls)) {
        for (const JSON::Entry* element : list->elements()) {
            // The cast below is unchecked, so elements of other kinds must be skipped first.
            if (element->type() != JSON::TypeObject)
                continue;
            const auto& record = static_cast<const JSON::Object&>(*element);
            urls.push_back({record.getString(Key::Url, kEmpty), record.getString(Key::Title, kEmpty),
                            record.getString(Key::Description, kEmpty), record.getString(Key::Img, kEmpty)});
        }
    }
    const std::string& type = root.getString(Key::Type, kEmpty);
    if (type == Key::Voicemail.view()) {
        const JSON::Object& voicemail = root.safeObject(Key::Voicemail, true);
        auto info = std::make_unique<VoicemailInfo>();
        info->id = voicemail.getString(Key::Id, kEmpty);
        info->url = voicemail.getString(Key::Url, kEmpty);
        info->duration = voicemail.getUInt(Key::Duration, 0);
        info->transcriptStatus = transcriptStatusOf(voicemail.getString(Key::TranscriptStatus, kEmpty));
        info->transcriptUrl = voicemail.getString(Key::TranscriptUrl, kEmpty);
        // The finished record is stored just before its type, and the early return keeps
        // TypeVoicemail even when the same text also held urls.
        m_voicemail = std::move(info);
        m_type = TypeVoicemail;
        return;
    }
    if (!type.empty())
        LOG(Log::PNC, "DVL:: app meta type [%.*s] not supported", static_cast<int>(type.size()), type.data());
    if (m_type == TypeNone && !urls.empty())
        m_type = TypeUrls;
}

void AppMetaMgr::write(std::string& out) const
{
    out.clear();
    if (urls.empty())
        return;
    out += "{\"";
    out.append(Key::Urls.data(), static_cast<size_t>(Key::Urls.length()));
    out += "\":[";
    // Writing the members by hand fixes their order; a JSON::Object is written in key order, which
    // would put description first.
    for (size_t i = 0; i < urls.size(); ++i) {
        const UrlInfo& record = urls[i];
        out += i == 0 ? "{" : ",{";
        writeMember(out, Key::Url, record.url, true);
        writeMember(out, Key::Title, record.title, false);
        writeMember(out, Key::Description, record.description, false);
        writeMember(out, Key::Img, record.img, false);
        out += '}';
    }
    out += "]}";
}

void AppMetaMgr::dropLinkPreviews(std::string& appMeta)
{
    if (appMeta.empty())
        return;
    JSON::Object root;
    if (!parseLogged(root, Utils::EString(appMeta), false))
        return;
    // For example, {"a":1,"urls":[]} becomes {"a":1}, and a text holding just urls becomes {}.
    root.remove(Key::Urls);
    writeOrEmpty(root, appMeta, false);
}

void AppMetaMgr::keepLinkPreviews(std::string& appMeta, const Utils::EString& other)
{
    if (appMeta.empty() && other.empty())
        return;
    JSON::Object target;
    JSON::Object source;
    // An empty side is not parsed and stands as an object without members, so other's previews can
    // be put into a text that was empty.
    if (!appMeta.empty() && !parseLogged(target, Utils::EString(appMeta), false))
        return;
    if (!other.empty() && !parseLogged(source, other, true))
        return;
    target.remove(Key::Urls);
    // The array belongs to source, a local, so target takes a clone. With {"urls":[{}]} in appMeta
    // and no list in other, the string ends up empty.
    if (const JSON::Array* list = source.findArray(Key::Urls); list && !list->empty())
        target.addClone(Key::Urls, *list);
    writeOrEmpty(target, appMeta, true);
}

} // namespace DVL
