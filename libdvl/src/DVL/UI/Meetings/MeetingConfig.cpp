/*
 * Moves the greeting settings of a meeting between JSON text and a MeetingConfig value. Reading
 * runs through one table that ties JSON paths to setters and member offsets. Writing edits a
 * parsed copy of a base text, so keys it does not name survive. Both directions share one
 * convention: an empty text or a zero duration is the same as a missing key.
 */
#include "DVL/UI/Meetings/MeetingConfig.h"

#include "JSON/Object.h"
#include "JSON/PathBuilder.h"
#include "JSON/PathParser.h"
#include "Log/Log.h"

#include <cstddef>
#include <exception>

namespace DVL::UI {

namespace {

using JSON::PathBuilder;

const PathBuilder& configTable()
{
    // Built once, on first use, and shared after that. A row needs three parts that agree: the
    // path, a setter that fits the member's type, and the offset of that member, which is all that
    // ties the setter to its target. A new setting needs a row here and a line in merge under the
    // same key.
    static const PathBuilder table(                                                           //
        "greeting:useDefault", &PathBuilder::setBool, offsetof(MeetingConfig, useDefault),     //
        "+url", &PathBuilder::setString, offsetof(MeetingConfig, url),                         //
        "+ttsText", &PathBuilder::setString, offsetof(MeetingConfig, ttsText),                 //
        "+ttsPublicURL", &PathBuilder::setString, offsetof(MeetingConfig, ttsPublicURL),       //
        "+ttsInternalURL", &PathBuilder::setString, offsetof(MeetingConfig, ttsInternalURL),   //
        "+recordedPublicURL", &PathBuilder::setString, offsetof(MeetingConfig, recordedPublicURL),
        "+recordedInternalURL", &PathBuilder::setString, offsetof(MeetingConfig, recordedInternalURL),
        "+recordedDurationMS", &PathBuilder::setUInt32, offsetof(MeetingConfig, recordedDurationMS),
        "+uploadPublicURL", &PathBuilder::setString, offsetof(MeetingConfig, uploadPublicURL),
        "+uploadInternalURL", &PathBuilder::setString, offsetof(MeetingConfig, uploadInternalURL),
        "+uploadDurationMS", &PathBuilder::setUInt32, offsetof(MeetingConfig, uploadDurationMS), //
        nullptr);
    return table;
}

void putText(JSON::Object& greeting, const char* key, const std::string& value)
{
    if (value.empty())
        greeting.remove(key);
    else
        greeting.addString(key, Utils::EString(value));
}

void putNumber(JSON::Object& greeting, const char* key, uint32_t value)
{
    if (value == 0)
        greeting.remove(key);
    else
        greeting.addUInt64(key, value);
}

} // namespace

bool MeetingConfig::parse(MeetingConfig& config, const std::string& json, bool allowDefault)
{
    // No text is no fault: config keeps its start values and the answer is true.
    if (!json.empty()) {
        try {
            JSON::PathParser::parse(configTable(), &config, Utils::EString(json), true);
        } catch (const std::exception& e) {
            LOG(Log::PNC, "Fail parse meeting config [%s]: %s", json.c_str(), e.what());
            return false;
        }
    }
    // Comes after the parse, so that a true in the text cannot win over allowDefault.
    if (!allowDefault)
        config.useDefault = false;
    return true;
}

void MeetingConfig::merge(std::string& out, const MeetingConfig& config, const std::string& base, bool allowDefault)
{
    JSON::Object root;
    if (!base.empty()) {
        try {
            root.parse(Utils::EString(base));
        } catch (const std::exception& e) {
            LOG(Log::PNC, "Fail parse base meeting config [%s]: %s", base.c_str(), e.what());
        }
    }
    JSON::Object& greeting = root.getOrAddObject("greeting");
    // A missing key reads back as true, so only false is written; the removal also clears an old
    // false from the base.
    if (allowDefault && !config.useDefault)
        greeting.addBool("useDefault", false);
    else
        greeting.remove("useDefault");
    putText(greeting, "url", config.url);
    putText(greeting, "ttsText", config.ttsText);
    putText(greeting, "ttsPublicURL", config.ttsPublicURL);
    putText(greeting, "ttsInternalURL", config.ttsInternalURL);
    putText(greeting, "recordedPublicURL", config.recordedPublicURL);
    putText(greeting, "recordedInternalURL", config.recordedInternalURL);
    putNumber(greeting, "recordedDurationMS", config.recordedDurationMS);
    putText(greeting, "uploadPublicURL", config.uploadPublicURL);
    putText(greeting, "uploadInternalURL", config.uploadInternalURL);
    putNumber(greeting, "uploadDurationMS", config.uploadDurationMS);
    // With base {"greeting":{"url":"a"}} and an empty config, url is removed, greeting has size 0
    // and goes too, then root has size 0 and out stays empty.
    if (greeting.size() == 0)
        root.remove("greeting");
    out.clear();
    if (root.size() == 0)
        return;
    out.reserve(config.url.size() + base.size() + 64);
    root.write(out);
}

} // namespace DVL::UI
