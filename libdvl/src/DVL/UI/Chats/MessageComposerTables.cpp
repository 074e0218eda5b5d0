// The constant tables declared in MessageComposer.h, in a unit of their own
// so that the pure readers (dvl_ui_readers) can use them without the rest
// of message composition.
#include "DVL/UI/Chats/MessageComposer.h"

namespace DVL::UI {

const HtmlEntity kHtmlEntities[12] = {
    {"nbsp;", " "},       {"lt;", "<"},          {"gt;", ">"},          {"amp;", "&"},
    {"quot;", "\""},      {"apos;", "'"},        {"cent;", "\u00A2"},   {"pound;", "\u00A3"},
    {"yen;", "\u00A5"},   {"euro;", "\u20AC"},   {"copy;", "\u00A9"},   {"reg;", "\u00AE"},
};

namespace AppMetaKey {
const Utils::EString Type("type"), Url("url"), Title("title"), Description("description"), Img("img"),
    Voicemail("voicemail"), Id("id"), Duration("duration"), TranscriptStatus("transcript_status"),
    TranscriptUrl("transcript_url"), Urls("urls");
}

} // namespace DVL::UI
