/*
 * Builds a tree that maps colon-separated JSON paths to setter functions, and holds the ready-made
 * setters that write a value's text into a field of a target record. addPath() cuts the path into
 * pieces, step() finds or creates a node for each container on the way, and bind() attaches the
 * setter to the last node as a value, open or close call. Paths with a common beginning share
 * nodes. Definitions that bind() or addPath() refuses are logged and skipped, and clear() frees
 * the whole tree.
 */
#include "JSON/PathBuilder.h"

#include "JSON/Parser.h"
#include "Log/Log.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace JSON {

namespace {

inline bool sameBytes(const char* a, uint32_t aLength, const Utils::EString& b) noexcept
{
    return aLength == static_cast<uint32_t>(b.length()) && std::memcmp(a, b.data(), aLength) == 0;
}

inline bool isText(const Utils::EString& s, const char* text, uint32_t length) noexcept
{
    return sameBytes(text, length, s);
}

inline bool isTrue(const Utils::EString* text) noexcept
{
    // Looks at the bytes alone, so a quoted "true" counts as much as the bare word; a null pointer
    // gives false.
    return text && sameBytes(TrueText.data(), static_cast<uint32_t>(TrueText.length()), *text);
}

inline bool equalTexts(const Utils::EString& a, const Utils::EString& b) noexcept
{
    return sameBytes(a.data(), static_cast<uint32_t>(a.length()), b);
}

// Both allocations keep the name right after the record.
template <class T>
T* allocateNamed(const Utils::EString& name)
{
    // Record and name share one block. The name has no terminating zero, so it must be read
    // together with nameLength.
    const size_t length = static_cast<size_t>(name.length());
    void* memory = ::operator new(sizeof(T) + length);
    T* record = new (memory) T{};
    if (length)
        std::memcpy(record + 1, name.data(), length);
    record->nameLength = static_cast<uint32_t>(length);
    return record;
}

template <class T>
void freeNamed(T* record) noexcept
{
    // No destructor runs before the memory is returned, so a record with a member that needs one
    // must not compile.
    static_assert(std::is_trivially_destructible_v<T>);
    ::operator delete(record);
}

// The piece of text from p up to the next ":" (or the end).
Utils::EString pieceAt(const char* p, const char* end) noexcept
{
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
    return Utils::EString(p, static_cast<int32_t>((colon ? colon : end) - p));
}

// s must not be empty; step() handles the empty piece before it calls this.
inline char lastByte(const Utils::EString& s) noexcept { return s.data()[s.length() - 1]; }

inline char* fieldAt(void* target, uintptr_t offset) noexcept { return static_cast<char*>(target) + offset; }

template <class T>
inline void storeAt(void* target, uintptr_t offset, T value) noexcept
{
    // Copying bytes asks no alignment of the field, but T sets the width: a 64-bit value stored at
    // a 32-bit field would overwrite its neighbour.
    std::memcpy(fieldAt(target, offset), &value, sizeof value);
}

} // namespace

bool PathBuilder::Binding::matches(const Utils::EString* key) const noexcept
{
    // An empty name matches any key, even a null one; a real name does not match null.
    return nameLength == 0 || (key && sameBytes(name(), nameLength, *key));
}

bool PathBuilder::Node::matches(const Utils::EString* key) const noexcept
{
    return nameLength == 0 || (key && sameBytes(name(), nameLength, *key));
}

PathBuilder::PathBuilder() noexcept : m_previous(&m_root) {}

PathBuilder::~PathBuilder()
{
    clear();
}

void PathBuilder::clear() noexcept
{
    // The list replaces recursion, so deep paths use no call stack. A node's children are listed
    // before the node is freed, since its firstChild is the way to them.
    std::vector<Node*> pending;
    for (Node* child = m_root.firstChild; child; child = child->nextSibling)
        pending.push_back(child);
    for (Binding* b = m_root.values; b;) {
        Binding* next = b->next;
        freeNamed(b);
        b = next;
    }
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        for (Node* child = node->firstChild; child; child = child->nextSibling)
            pending.push_back(child);
        for (Binding* b = node->values; b;) {
            Binding* next = b->next;
            freeNamed(b);
            b = next;
        }
        freeNamed(node);
    }
    // m_previous may point at a node just freed, so it must return to the root before another path
    // is added.
    m_root = Node{};
    m_previous = &m_root;
    m_descriptors.clear();
}

void PathBuilder::addPath(PathBuilder& table, const Utils::EString& fullPath, Setter setter, uintptr_t argument)
{
    Utils::EString path = fullPath;
    Node* node = &table.m_root;
    bool relative = false;
    // A leading '+' continues in the container reached by the last path without one: after
    // user:name, the path +age binds age in user too.
    if (path.length() > 0 && path.data()[0] == '+') {
        path = Utils::EString(path.data() + 1, path.length() - 1);
        relative = true;
        node = table.m_previous;
    }
    if (path.length() == 0) {
        LOG(Log::PNC, "Invalid JSON path [%.*s]", static_cast<int>(path.length()), path.data());
        return;
    }
    const char* end = path.data() + path.length();
    Utils::EString piece = pieceAt(path.data(), end);
    // Every piece followed by a ":" is a container step.
    while (piece.data() + piece.length() != end) {
        // A trailing ':' leaves an empty last piece: user: steps into user, and bind() then takes
        // the setter as its open call.
        const Utils::EString next = pieceAt(piece.data() + piece.length() + 1, end);
        node = table.step(node, piece, next);
        piece = next;
    }
    // Relative paths leave the starting point alone, so several in a row all start from the same
    // container.
    if (!relative)
        table.m_previous = node;
    table.bind(node, piece, path, setter, argument);
}

PathBuilder::Node* PathBuilder::step(Node* node, const Utils::EString& piece, const Utils::EString& next)
{
    Utils::EString name = piece;
    char kind = '{';
    // The kind comes from the piece's own suffix or from the piece after it: list[ and list
    // followed by [ both give an array node named list, while user{ and plain user give an object
    // node.
    const bool nextOpensArray = isText(next, "[", 1);
    if (piece.length() == 0 || isText(piece, "*", 1)) {
        name = Utils::EString("", 0);
        kind = nextOpensArray ? '[' : '{';
    } else if (isText(piece, "[", 1)) {
        name = Utils::EString("", 0);
        kind = isText(next, "{", 1) ? '{' : '[';
    } else if (piece.length() >= 2 && lastByte(piece) == '[') {
        name = Utils::EString(piece.data(), piece.length() - 1);
        kind = '[';
    } else if (nextOpensArray) {
        kind = '[';
    } else if (lastByte(piece) == '{') {
        name = Utils::EString(piece.data(), piece.length() - 1);
    }
    // The search goes by name alone, so the path that creates a node fixes its kind. It ends at
    // the null link, where a new child is appended.
    Node** link = &node->firstChild;
    for (; *link; link = &(*link)->nextSibling) {
        if (sameBytes((*link)->name(), (*link)->nameLength, name))
            return *link;
    }
    Node* child = allocateNamed<Node>(name);
    child->parent = node;
    child->kind = kind;
    *link = child;
    return child;
}

// The ready-made setters take their argument as an offset or a descriptor:
// bound to any key ("*"), or as an open or close call, they would get a key
// or a listener address in its place and write through it.
bool PathBuilder::isReadyMade(Setter setter) noexcept
{
    // A new ready-made setter must be listed here too, or bind() would accept it for calls that
    // pass no offset or descriptor.
    for (Setter s : {&setUInt32, &setInt32, &setUInt64, &setString, &setSlice, &setBool, &setConverted, &setIfEquals,
                     &setIfDiffers, &setBitIfTrue, &setBitIfEquals}) {
        if (s == setter)
            return true;
    }
    return false;
}

// The last piece decides the slot: } or ] is the close call, an empty piece, { or [ the open call,
// * a value under any key, and anything else a value under that key. A setter already in the slot
// stays, and the later one is dropped.
void PathBuilder::bind(Node* node, const Utils::EString& piece, const Utils::EString& path, Setter setter,
                       uintptr_t argument)
{
    const bool anyKey = isText(piece, "*", 1);
    const bool named = !anyKey && piece.length() > 0 && !isText(piece, "{", 1) && !isText(piece, "[", 1) &&
                       !isText(piece, "}", 1) && !isText(piece, "]", 1);
    if (!named && isReadyMade(setter)) {
        LOG(Log::PNC, "Invalid JSON path [%.*s]", static_cast<int>(path.length()), path.data());
        return;
    }
    if (isText(piece, "}", 1) || isText(piece, "]", 1)) {
        if (node->closeCall) {
            LOG(Log::PNC, "JSON path [%.*s] close call already defined", static_cast<int>(path.length()), path.data());
            return;
        }
        node->closeCall = setter;
        return;
    }
    if (piece.length() == 0 || isText(piece, "{", 1) || isText(piece, "[", 1)) {
        if (node->openCall) {
            LOG(Log::PNC, "JSON path [%.*s] open call already defined", static_cast<int>(path.length()), path.data());
            return;
        }
        node->openCall = setter;
        node->openArgument = argument;
        return;
    }
    // Open and close calls have returned by now, so this refuses a null setter for values only.
    if (!setter) {
        LOG(Log::PNC, "Invalid JSON path [%.*s]", static_cast<int>(path.length()), path.data());
        return;
    }
    const Utils::EString name = anyKey ? Utils::EString("", 0) : piece;
    Binding** link = &node->values;
    for (; *link; link = &(*link)->next) {
        if (sameBytes((*link)->name(), (*link)->nameLength, name)) {
            LOG(Log::PNC, "JSON path [%.*s] value call already exists", static_cast<int>(path.length()), path.data());
            return;
        }
    }
    Binding* binding = allocateNamed<Binding>(name);
    binding->setter = setter;
    binding->argument = argument;
    *link = binding;
}

// ---- setters -------------------------------------------------------------------

namespace {

inline bool storable(int32_t type, const Utils::EString* text) noexcept
{
    // Missing text or a JSON null leaves the field untouched, so a default set beforehand
    // survives.
    return text && type != TypeNull;
}

} // namespace

void PathBuilder::setUInt32(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    if (storable(type, text))
        storeAt(target, offset, text->leadingUInt());
}

void PathBuilder::setInt32(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    if (!storable(type, text))
        return;
    storeAt(target, offset, text->toIntLeading());
}

void PathBuilder::setUInt64(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    if (storable(type, text))
        storeAt(target, offset, text->leadingUInt64());
}

void PathBuilder::setString(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    // The field must already hold a constructed std::string. The bytes are copied, so the result
    // outlasts the parsed text.
    if (storable(type, text))
        reinterpret_cast<std::string*>(fieldAt(target, offset))->assign(text->view());
}

void PathBuilder::setSlice(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    // Stores the slice and not its bytes, so the field is good only while the text behind it
    // lives. A string decoded by the parser lies in token storage that the next decoded value
    // overwrites.
    if (storable(type, text))
        *reinterpret_cast<Utils::EString*>(fieldAt(target, offset)) = *text;
}

void PathBuilder::setBool(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    // Anything but true stores 0, the number 1 included; the field is one byte wide.
    if (storable(type, text))
        storeAt<uint8_t>(target, offset, isTrue(text) ? 1 : 0);
}

void PathBuilder::setConverted(void* target, uintptr_t argument, int32_t type, const Utils::EString* text)
{
    // argument is the descriptor's address, so the descriptor must live as long as the binding is
    // used. The converter's return type sets the width of the store.
    const auto* d = reinterpret_cast<const ConverterDescriptor*>(argument);
    if (storable(type, text))
        storeAt(target, static_cast<uintptr_t>(d->offset), d->converter(*text, *d, type));
}

void PathBuilder::setIfEquals(void* target, uintptr_t argument, int32_t, const Utils::EString* text)
{
    const auto* d = reinterpret_cast<const TextDescriptor*>(argument);
    // The type is not looked at: a JSON null is compared by its text like any other value.
    if (text)
        storeAt<uint8_t>(target, static_cast<uintptr_t>(d->offset), equalTexts(d->text, *text) ? 1 : 0);
}

void PathBuilder::setIfDiffers(void* target, uintptr_t argument, int32_t, const Utils::EString* text)
{
    const auto* d = reinterpret_cast<const TextDescriptor*>(argument);
    if (text)
        storeAt<uint8_t>(target, static_cast<uintptr_t>(d->offset), equalTexts(d->text, *text) ? 0 : 1);
}

void PathBuilder::setBitIfTrue(void* target, uintptr_t argument, int32_t, const Utils::EString* text)
{
    const auto* d = reinterpret_cast<const BitDescriptor*>(argument);
    // Bits are set here but not cleared, so the word must be initialised beforehand.
    if (!isTrue(text))
        return;
    uint32_t bits;
    std::memcpy(&bits, fieldAt(target, static_cast<uintptr_t>(d->offset)), sizeof bits);
    // The whole word is written back with its other bits kept: mask 4 turns 1 into 5.
    storeAt(target, static_cast<uintptr_t>(d->offset), bits | d->mask);
}

void PathBuilder::setBitIfEquals(void* target, uintptr_t argument, int32_t, const Utils::EString* text)
{
    const auto* d = reinterpret_cast<const BitTextDescriptor*>(argument);
    // A text that differs leaves the word alone, so a bit set by an earlier match stays set.
    if (!text || !equalTexts(d->text, *text))
        return;
    uint32_t bits;
    std::memcpy(&bits, fieldAt(target, static_cast<uintptr_t>(d->offset)), sizeof bits);
    storeAt(target, static_cast<uintptr_t>(d->offset), bits | d->mask);
}

} // namespace JSON
