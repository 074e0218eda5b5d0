#pragma once
// DVL::AppMetaMgr: the parts of a message's application meta (a JSON object
// that travels beside the message text) that the chat model understands:
// the "urls" list of link previews and the description of a voicemail. It
// also edits an application meta text in place: dropping the "urls" member,
// or replacing it with the "urls" member of another text; every other
// member stays as it was.
//
//   DVL::AppMetaMgr meta;
//   meta.urls.push_back({"https://a.example/", "A", "", ""});
//   std::string text;
//   meta.write(text);          // {"urls":[{"url":"https://a.example/",...}]}
//
// Malformed JSON never raises out of here: it is logged (PNC) and leaves
// the manager without records, or the edited text unchanged. Members of the
// wrong kind read as empty texts or 0.
//
// Thread: the caller's (a value on its stack). Ownership: a plain value.

#include "Utils/EString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DVL {

class AppMetaMgr
{
public:
    enum Type : uint32_t { TypeNone = 0, TypeUrls = 1, TypeVoicemail = 2 };
    enum TranscriptStatus : uint32_t {
        TranscriptNone = 0,
        TranscriptPending = 1,
        TranscriptReady = 2,
        TranscriptFailed = 3,
    };

    // One link preview.
    struct UrlInfo
    {
        std::string url;
        std::string title;
        std::string description;
        std::string img; // the image URL as the page wrote it

        bool operator==(const UrlInfo&) const = default;
    };

    struct VoicemailInfo
    {
        std::string id;
        std::string url;
        std::string transcriptUrl;
        uint32_t duration = 0;
        TranscriptStatus transcriptStatus = TranscriptNone;
    };

    AppMetaMgr();
    ~AppMetaMgr();
    AppMetaMgr(AppMetaMgr&&) noexcept;
    AppMetaMgr& operator=(AppMetaMgr&&) noexcept;

    // Fills the manager from an application meta text: the URL records (in
    // text order; only elements that are objects), and for a "type" of
    // exactly "voicemail" the voicemail record. An empty text only clears
    // the records.
    void parse(const Utils::EString& text);
    // Replaces out with {"urls":[...]} of the records, compact, each record's
    // members url, title, description, img in this order; with no records
    // out is left empty.
    void write(std::string& out) const;

    Type type() const noexcept { return m_type; }
    // The voicemail record for type 2, else a shared empty record.
    const VoicemailInfo& getVoicemail() const noexcept;

    // The text without its "urls" member, written compactly in key order
    // ({} when nothing is left); an empty text stays empty.
    static void dropLinkPreviews(std::string& appMeta);
    // The text with its "urls" member replaced by a copy of other's "urls"
    // array (removed when other has none or an empty one), written compactly
    // in key order; empty when no member is left.
    static void keepLinkPreviews(std::string& appMeta, const Utils::EString& other);

    // The URL records; the pre-processor appends to them directly.
    std::vector<UrlInfo> urls;

private:
    Type m_type = TypeNone;
    std::unique_ptr<VoicemailInfo> m_voicemail;
};

} // namespace DVL
