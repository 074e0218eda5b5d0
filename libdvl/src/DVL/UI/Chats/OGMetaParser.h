#pragma once
// DVL::UI::OGMetaParser: reads a link preview out of the head of an HTML
// page: the Open Graph meta tags og:title, og:description and og:image and
// the title element. The bytes come from a web server, so nothing here
// trusts them: the scan is a forgiving pass over "<" and ">" that stops at
// the body tag (or where no tag is left), tags inside comments and scripts
// included, and every text it keeps is valid UTF-8 without NUL characters.
//
//   DVL::UI::OGMetaParser page("https://a.example/");
//   page.parsePage(body.data(), body.size());
//   if (!page.title.empty()) ... page.title, page.description, page.image ...
//
// Texts are trimmed and their character references decoded: the entities
// of kHtmlEntities (MessageComposer.h, without regard to case) and
// numeric ones ("&#65;", "&#x41;"; at most 7 digits). A numeric reference
// to 0, to a surrogate or beyond U+10FFFF gives U+FFFD. A text that is not
// well-formed UTF-8 (RFC 3629), or holds a NUL byte, is dropped with a
// warning. A field seen twice gets both texts, one after the other.
//
// Thread: the caller's. Ownership: a plain value.

#include <cstddef>
#include <string>

namespace DVL::UI {

class OGMetaParser
{
public:
    explicit OGMetaParser(std::string url = {}) : url(std::move(url)) {}

    // Scans a page (its first bytes) for the preview fields.
    void parsePage(const char* data, size_t length);
    // Appends text, trimmed and decoded, to field; fieldName names it in the
    // warning for a text that is not UTF-8.
    void decodeText(const char* data, size_t length, std::string& field, const char* fieldName) const;

    // The link as log lines show it.
    std::string url;
    std::string pageTitle;   // the title element
    std::string title;       // og:title
    std::string description; // og:description
    std::string image;       // og:image, the URL as written

private:
    // Reads the attributes of a meta tag from p; returns where they end
    // (at ">" or "/", or end).
    const char* parseMeta(const char* p, const char* end);
};

} // namespace DVL::UI
