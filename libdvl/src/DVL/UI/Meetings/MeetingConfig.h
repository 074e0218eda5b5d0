#pragma once
// DVL::UI::MeetingConfig: the greeting settings inside a meeting's config
// JSON ({"greeting":{"useDefault":false,"url":..,"ttsText":..,...}}). The
// reader takes only those values; the writer puts them over a base config
// and keeps every other key of the base.
//
// Regular meetings read and write with allowDefault set: "useDefault" is
// then true unless the text says false, and is written only as false. The
// personal meeting passes allowDefault clear: it never has the default.
//
// Thread: any. Ownership: a plain value.

#include <cstdint>
#include <string>

namespace DVL::UI {

struct MeetingConfig
{
    bool useDefault = true;
    std::string url;
    std::string ttsText;
    std::string ttsPublicURL;
    std::string ttsInternalURL;
    std::string recordedPublicURL;
    std::string recordedInternalURL;
    uint32_t recordedDurationMS = 0;
    std::string uploadPublicURL;
    std::string uploadInternalURL;
    uint32_t uploadDurationMS = 0;

    // Reads the greeting settings of the JSON text into config (which holds
    // its start values). A text that is no JSON is logged and answers false;
    // what was read before the fault stays.
    static bool parse(MeetingConfig& config, const std::string& json, bool allowDefault);
    // out = base with its "greeting" settings replaced by config's (empty
    // values removed, an empty "greeting" dropped); empty when nothing is left.
    static void merge(std::string& out, const MeetingConfig& config, const std::string& base, bool allowDefault);
};

} // namespace DVL::UI
