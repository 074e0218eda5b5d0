#pragma once
// JSON::PathBuilder: a table of JSON paths, each bound to a setter and an
// argument, that JSON::PathParser (PathParser.h) uses to read a document
// straight into a plain record without building a tree.
//
// A path is cut at ":" into pieces; every piece but the last names a
// container step, the last one says what is bound there:
//   "forward:msg_ts"       member msg_ts of the object member forward
//   "greeting:useDefault"  then "+url": a leading "+" walks from the node of
//                          the last path added without "+"
//   "list[:{:{"            an open call for every object element of the
//                          array member list; "+name" paths that follow
//                          bind members of each element
//   "a:*"                  every scalar member of a (the setter gets the
//                          key slice in place of its argument)
//   "a:}"                  a close call when the object a ends
// Container steps: "name[" or "name" followed by "[" is an array member,
// "name" or "name{" an object member; "*", "{" or an empty piece matches any
// key (elements of arrays carry the empty key).
//
// Building never raises: invalid and duplicate paths are logged and skipped.
//
// Thread: built once (at start-up or in a guarded function-local static),
// then read-only and shared by every thread.
// Ownership: the table owns its nodes, bindings and descriptors.

#include "Utils/EString.h"

#include <cstdint>
#include <forward_list>
#include <type_traits>
#include <variant>

namespace JSON {

class PathBuilder
{
public:
    // Stores one value into target. argument: the word bound with the path
    // (a byte offset into the record, a descriptor, any word a custom setter
    // expects), or for a binding of any key ("*") the key slice
    // (const Utils::EString*). type: the parser's type code; text: the value.
    // Open and close calls get the container's type code (5 object, 6
    // array). Open calls get the key as text (never null) and as argument
    // their own argument or, when that is 0, the address of a
    // Parser::Listener* slot (see SubPathParser::start); close calls get
    // their open argument or the path parser, and a null text. The ready-
    // made setters ignore a null text.
    using Setter = void (*)(void* target, uintptr_t argument, int32_t type, const Utils::EString* text);

    struct ConverterDescriptor;
    using Converter = int32_t (*)(const Utils::EString& text, const ConverterDescriptor& descriptor, int32_t type);

    // Arguments of the ready-made comparing setters; the table keeps a copy.
    // Texts are not copied: pass literals or texts that outlive the table.
    struct TextDescriptor
    {
        Utils::EString text;
        int32_t offset;
    };
    struct BitDescriptor
    {
        uint32_t mask;
        int32_t offset;
    };
    struct BitTextDescriptor
    {
        Utils::EString text;
        uint32_t mask;
        int32_t offset;
    };
    struct ConverterDescriptor
    {
        Converter converter;
        int32_t offset;
    };

    // One scalar path; the name follows in the same allocation.
    struct Binding
    {
        Binding* next;
        Setter setter;
        uintptr_t argument;
        uint32_t nameLength; // 0: any key

        const char* name() const noexcept { return reinterpret_cast<const char*>(this + 1); }
        bool matches(const Utils::EString* key) const noexcept;
    };

    // One container step; the name follows in the same allocation.
    struct Node
    {
        Node* parent = nullptr;
        Binding* values = nullptr;
        Node* firstChild = nullptr;
        Node* nextSibling = nullptr;
        Setter closeCall = nullptr;
        Setter openCall = nullptr;
        uint32_t nameLength = 0; // 0: any key
        char kind = '{';         // '{' object, '[' array
        uintptr_t openArgument = 0;

        const char* name() const noexcept { return reinterpret_cast<const char*>(this + 1); }
        bool matches(const Utils::EString* key) const noexcept;
    };

    PathBuilder() noexcept;
    // Builds the table from (path, setter, argument) triples, optionally
    // ending with nullptr; see add().
    template <class... Rest>
    explicit PathBuilder(const char* path, Rest&&... rest) : PathBuilder()
    {
        addAll(path, std::forward<Rest>(rest)...);
    }
    PathBuilder(const PathBuilder&) = delete;
    PathBuilder& operator=(const PathBuilder&) = delete;
    ~PathBuilder();

    // Empties table, then adds (path, setter, argument) triples in order; a
    // nullptr path ends the list. An argument is an integer (an offset), a
    // pointer, or one of the descriptors above, which the table copies.
    //   PathBuilder::add(table, "text", &PathBuilder::setString, offsetof(R, text),
    //                    "type", &PathBuilder::setIfEquals, PathBuilder::TextDescriptor{"NBQ", offsetof(R, nbq)},
    //                    nullptr);
    template <class... Rest>
    static void add(PathBuilder& table, Rest&&... rest)
    {
        table.clear();
        table.addAll(std::forward<Rest>(rest)...);
    }
    // Adds one path (see the header comment).
    static void addPath(PathBuilder& table, const Utils::EString& path, Setter setter, uintptr_t argument);

    const Node& root() const noexcept { return m_root; }

    // ---- ready-made setters, for named values only (bound to "*" or as an
    // open or close call they are refused as an invalid path); the first six
    // ignore null values
    static void setUInt32(void* target, uintptr_t offset, int32_t type, const Utils::EString* text);
    static void setInt32(void* target, uintptr_t offset, int32_t type, const Utils::EString* text);
    static void setUInt64(void* target, uintptr_t offset, int32_t type, const Utils::EString* text);
    static void setString(void* target, uintptr_t offset, int32_t type, const Utils::EString* text);
    // Stores the slice itself: only for tables parsed with string decoding
    // off, where slices point into the caller's text.
    static void setSlice(void* target, uintptr_t offset, int32_t type, const Utils::EString* text);
    // One byte: 1 when the text is exactly "true", else 0.
    static void setBool(void* target, uintptr_t offset, int32_t type, const Utils::EString* text);
    // Signed 32-bit result of the converter (null ignored).
    static void setConverted(void* target, uintptr_t converter, int32_t type, const Utils::EString* text);
    // One byte: whether the text equals (differs from) the descriptor's.
    static void setIfEquals(void* target, uintptr_t textDescriptor, int32_t type, const Utils::EString* text);
    static void setIfDiffers(void* target, uintptr_t textDescriptor, int32_t type, const Utils::EString* text);
    // ORs the mask into an unsigned 32-bit field when the text is exactly
    // "true" (equals the descriptor's text).
    static void setBitIfTrue(void* target, uintptr_t bitDescriptor, int32_t type, const Utils::EString* text);
    static void setBitIfEquals(void* target, uintptr_t bitTextDescriptor, int32_t type, const Utils::EString* text);

private:
    static bool isReadyMade(Setter setter) noexcept;

    using Descriptor = std::variant<TextDescriptor, BitDescriptor, BitTextDescriptor, ConverterDescriptor>;

    void clear() noexcept;
    Node* step(Node* node, const Utils::EString& piece, const Utils::EString& next);
    void bind(Node* node, const Utils::EString& piece, const Utils::EString& path, Setter setter, uintptr_t argument);

    void addAll() {}
    void addAll(std::nullptr_t) {}
    template <class A, class... Rest>
    void addAll(const char* path, Setter setter, A&& argument, Rest&&... rest)
    {
        addPath(*this, Utils::EString(path), setter, argumentOf(std::forward<A>(argument)));
        addAll(std::forward<Rest>(rest)...);
    }

    static uintptr_t argumentOf(std::nullptr_t) noexcept { return 0; }
    template <class T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    static uintptr_t argumentOf(T value) noexcept
    {
        return static_cast<uintptr_t>(value);
    }
    template <class T>
    static uintptr_t argumentOf(T* pointer) noexcept
    {
        return reinterpret_cast<uintptr_t>(pointer);
    }
    template <class D>
        requires std::is_same_v<D, TextDescriptor> || std::is_same_v<D, BitDescriptor> ||
                 std::is_same_v<D, BitTextDescriptor> || std::is_same_v<D, ConverterDescriptor>
    uintptr_t argumentOf(const D& descriptor)
    {
        m_descriptors.emplace_front(descriptor);
        return reinterpret_cast<uintptr_t>(&std::get<D>(m_descriptors.front()));
    }

    Node m_root;
    Node* m_previous; // reached by the last path added without "+"
    std::forward_list<Descriptor> m_descriptors;
};

} // namespace JSON
