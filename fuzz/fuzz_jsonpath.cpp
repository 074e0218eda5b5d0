// The path binding on arbitrary bytes: the input's first lines (up to an
// empty line) are paths that build a table, each bound to a setter chosen by
// its position; the rest is the document, read into records with strings
// decoded and not. Open calls start sub-parsers for new records. A fixed
// table of the program's shapes reads the same document. Only Exception may
// come out of a parse, and building a table never raises.
#include "Exception.h"
#include "JSON/PathBuilder.h"
#include "JSON/PathParser.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace {

using JSON::PathBuilder;

struct Record
{
    std::string text;
    Utils::EString slice;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    uint64_t u64 = 0;
    uint8_t flag = 0;
    uint8_t equal = 0;
    uint32_t bits = 0;
    int32_t converted = 0;
    size_t keys = 0;
    uint32_t opens = 0;
    uint32_t closes = 0;
};

struct Context
{
    const PathBuilder* table = nullptr;
    std::deque<Record> records; // stable addresses for sub-parsers
};

Context* g_context = nullptr;

int32_t lengthOf(const Utils::EString& text, const PathBuilder::ConverterDescriptor&, int32_t type)
{
    return text.length() + type;
}

void anyKey(void* target, uintptr_t key, int32_t type, const Utils::EString* text)
{
    // Bound to "*" it gets the key; bound to a name, its argument (0); as an
    // open or close call, a listener address and the container's type.
    if (type == JSON::TypeObject || type == JSON::TypeArray || !key || !text)
        return;
    const auto* k = reinterpret_cast<const Utils::EString*>(key);
    static_cast<Record*>(target)->keys += static_cast<size_t>(k->length() + text->length());
}

void counted(void* target, uintptr_t, int32_t, const Utils::EString*)
{
    ++static_cast<Record*>(target)->opens;
}

void closed(void* target, uintptr_t, int32_t, const Utils::EString*)
{
    ++static_cast<Record*>(target)->closes;
}

// An open call bound with argument 0 gets the listener slot: reads the
// starting container into a new record. Bound elsewhere (a value or a close
// call: no container type, or no key) it only counts.
void startSub(void* target, uintptr_t slot, int32_t type, const Utils::EString* key)
{
    ++static_cast<Record*>(target)->opens;
    if (!key || (type != JSON::TypeObject && type != JSON::TypeArray))
        return;
    if (!g_context || g_context->records.size() >= 64)
        return;
    g_context->records.emplace_back();
    JSON::SubPathParser::start(&g_context->table->root(), &g_context->records.back(),
                               reinterpret_cast<JSON::Parser::Listener**>(slot));
}

void addPath(PathBuilder& table, const Utils::EString& path, size_t index)
{
    switch (index % 13) {
    case 0: PathBuilder::addPath(table, path, &PathBuilder::setString, offsetof(Record, text)); break;
    case 1: PathBuilder::addPath(table, path, &PathBuilder::setUInt32, offsetof(Record, u32)); break;
    case 2: PathBuilder::addPath(table, path, &PathBuilder::setInt32, offsetof(Record, i32)); break;
    case 3: PathBuilder::addPath(table, path, &PathBuilder::setUInt64, offsetof(Record, u64)); break;
    case 4: PathBuilder::addPath(table, path, &PathBuilder::setBool, offsetof(Record, flag)); break;
    case 5: PathBuilder::addPath(table, path, &PathBuilder::setSlice, offsetof(Record, slice)); break;
    case 6: PathBuilder::add(table); break; // a table may be started afresh
    case 7: PathBuilder::addPath(table, path, &anyKey, 0); break;
    case 8: PathBuilder::addPath(table, path, &startSub, 0); break;
    case 9: PathBuilder::addPath(table, path, &counted, 0); break;
    case 10: PathBuilder::addPath(table, path, &closed, 0); break;
    case 11: PathBuilder::addPath(table, path, nullptr, 0); break;
    default: PathBuilder::addPath(table, path, &anyKey, 0); break;
    }
}

const PathBuilder kFixed("greeting:useDefault", &PathBuilder::setBool, offsetof(Record, flag),
                         "+url", &PathBuilder::setString, offsetof(Record, text),
                         "+duration", &PathBuilder::setUInt32, offsetof(Record, u32),
                         "phone_numbers[:{:{", &counted, 0,
                         "+e164", &PathBuilder::setSlice, offsetof(Record, slice),
                         "phone_numbers[:{:}", &closed, 0,
                         "type", &PathBuilder::setIfEquals, PathBuilder::TextDescriptor{"NBQ", offsetof(Record, equal)},
                         "verified", &PathBuilder::setBitIfTrue, PathBuilder::BitDescriptor{2, offsetof(Record, bits)},
                         "mode", &PathBuilder::setBitIfEquals,
                         PathBuilder::BitTextDescriptor{"fast", 8, offsetof(Record, bits)},
                         "level", &PathBuilder::setConverted,
                         PathBuilder::ConverterDescriptor{&lengthOf, offsetof(Record, converted)},
                         "forward:msg_ts", &PathBuilder::setUInt64, offsetof(Record, u64),
                         "list[:*", &anyKey, 0,
                         "*:*", &anyKey, 0,
                         nullptr);

void read(const PathBuilder& table, const Utils::EString& document, bool decode)
{
    Context context;
    context.table = &table;
    g_context = &context;
    context.records.emplace_back();
    try {
        JSON::PathParser::parse(table, &context.records.front(), document, decode);
    } catch (const Exception&) {
    }
    g_context = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;
    const char* split = begin;
    while (split + 1 < end && !(split[0] == '\n' && split[1] == '\n'))
        ++split;
    const bool hasPaths = split + 1 < end;
    const Utils::EString document = hasPaths ? Utils::EString(split + 2, static_cast<int32_t>(end - split - 2))
                                             : Utils::EString(begin, static_cast<int32_t>(size));

    PathBuilder table;
    if (hasPaths) {
        size_t index = 0;
        for (const char* p = begin; p < split && index < 64; ++index) {
            const char* eol = p;
            while (eol < split && *eol != '\n')
                ++eol;
            addPath(table, Utils::EString(p, static_cast<int32_t>(eol - p)), index);
            p = eol + 1;
        }
    }
    read(table, document, true);
    read(table, document, false);
    read(kFixed, document, true);
    read(kFixed, document, false);
    return 0;
}
