#pragma once
// JSON::Parser: a streaming reader of the system's JSON dialect that never
// builds a document itself. It walks a text once and reports every scalar,
// the start of every nested container and the end of every container to a
// stack of listeners; a listener may hand a nested container to a child
// listener, which the parser stacks and drops again at its end.
//
// The dialect differs from standard JSON: the document must be an object or
// an array; object keys may be bare words; exponents carry no sign; bare
// words other than true, false and null are values of their own kind;
// numbers and words are passed on as text, unchecked.
//
// Thread: a parser and its listeners belong to the calling thread.
// Ownership: the parser owns no listener; it calls release() on each one it
// drops (after its end, or from the destructor when parsing failed).

#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace JSON {

// Type codes of values and tree entries.
constexpr int32_t TypeString = 1;
constexpr int32_t TypeNumber = 2;
constexpr int32_t TypeBool = 3;
constexpr int32_t TypeNull = 4;
constexpr int32_t TypeObject = 5;
constexpr int32_t TypeArray = 6;
constexpr int32_t TypeWord = 7; // any other bare word found where a value stands
constexpr int32_t TypeRaw = 8;  // raw JSON text inserted by the program

// The literal words, for recognition and for writing booleans.
inline constexpr Utils::EString NullText{"null", 4};
inline constexpr Utils::EString TrueText{"true", 4};
inline constexpr Utils::EString FalseText{"false", 5};

class Parser
{
public:
    // Receiver of the parser's events. The base ignores values, counts the
    // nesting of containers it keeps receiving and finishes at the closing
    // bracket of the container it started in.
    class Listener
    {
    public:
        Listener() = default;
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;
        virtual ~Listener() = default;

        // Called when the parser drops the listener; the base deletes it.
        virtual void release();
        // A scalar value. key: the member's key inside an object, the
        // parser's array key inside an array. Both slices are valid only
        // during the call.
        virtual void onValue(const Utils::EString& text, int32_t type, const Utils::EString* key);
        // A nested container starts: return the listener for its contents,
        // or null to keep receiving them. The base counts one level more.
        virtual Listener* onObject(const Utils::EString* key);
        virtual Listener* onArray(const Utils::EString* key);
        // A container ends: true when this listener is finished.
        virtual bool onEnd();

        Listener* parent() const noexcept { return m_parent; }
        int32_t depth() const noexcept { return m_depth; }
        void setDepth(int32_t depth) noexcept { m_depth = depth; }

    protected:
        friend class Parser;
        Listener* m_parent = nullptr; // the listener below on the parser's stack
        int32_t m_depth = 1;
    };

    class FStackListener;

    // Containers nested deeper than this raise: the grammar recurses once
    // per level, and text from the network must not exhaust the stack.
    static constexpr uint32_t MaxDepth = 512;

    // root becomes the top of the stack. arrayKey is the key handed to
    // listeners for array elements (null allowed). With decodeStrings false
    // string tokens are passed on exactly as they stand, escapes included.
    Parser(Listener* root, const Utils::EString* arrayKey, bool decodeStrings);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    // Drops every listener still stacked, from the top down.
    ~Parser();

    // Parses one document. false: the text is empty or blank (no listener
    // called). true: a complete document, every listener dropped. Anything
    // else raises Exception; listeners keep what they got before the error.
    // A parser is used for one text.
    [[nodiscard]] bool parse(const Utils::EString& text);

private:
    struct Token
    {
        Utils::EString text; // into the input, or into storage when decoded
        std::string storage;
    };

    void skipBlanks() noexcept;
    char take();
    char takeAfterBlanks();
    void parseObject(uint32_t level);
    void parseArray(uint32_t level);
    // c is the closing byte: the end is delivered.
    bool closes(char close, char c);
    // Past a member or an element: true when another one follows (c is its
    // first byte), false at the closing byte (the end is delivered).
    bool nextItem(char close, char& c);
    void parseValue(char c, const Utils::EString* key, uint32_t level);
    void readString(Token& token);
    void decodeString(Token& token, const char* start);
    uint32_t readHex4();
    void readUnicodeEscape(std::string& out);
    void readRun(Token& token, const bool* table);

    Listener* topOrRaise() const;
    void deliverValue(int32_t type, const Utils::EString* key);
    void deliverObject(const Utils::EString* key);
    void deliverArray(const Utils::EString* key);
    void deliverEnd();

    [[noreturn]] void badChar(char expected = 0) const;
    [[noreturn]] void incomplete() const;
    [[noreturn]] void tooDeep() const;

    Token m_key;
    Token m_value;
    const Utils::EString* m_arrayKey;
    Listener* m_top;
    const char* m_begin = nullptr;
    const char* m_cursor = nullptr;
    const char* m_end = nullptr;
    uint32_t m_total = 0;
    bool m_decodeStrings;
};

// A listener that reads a known document shape through member-function
// handlers kept in a stack of frames, without creating child listeners.
// onObject/onArray call the current frame's handler and return null; a
// handler that wants the nested container read by other handlers pushes a
// frame. The first 8 frames live inside the object.
class Parser::FStackListener : public Parser::Listener
{
public:
    using ValueHandler = void (FStackListener::*)(const Utils::EString& text, int32_t type,
                                                  const Utils::EString* key);
    using ContainerHandler = void (FStackListener::*)(const Utils::EString* key);

    struct Frame
    {
        ValueHandler value;
        ContainerHandler object;
        ContainerHandler array;
        int32_t depth;
    };

    FStackListener() = default;
    ~FStackListener() override;

    // Adds a frame of depth 1 and makes it current. Handlers of a subclass
    // are passed with static_cast to the handler types.
    void push(ValueHandler value, ContainerHandler object, ContainerHandler array);

    void onValue(const Utils::EString& text, int32_t type, const Utils::EString* key) override;
    Listener* onObject(const Utils::EString* key) override;
    Listener* onArray(const Utils::EString* key) override;
    // Ends the current frame's container; pops the frame at its end. true
    // when no frame is left.
    bool onEnd() override;

    uint32_t frameCount() const noexcept { return m_count; }

    // Ready-made handlers that raise Exception naming the key.
    void unsupportedValue(const Utils::EString& text, int32_t type, const Utils::EString* key);
    void unsupportedObject(const Utils::EString* key);
    void unsupportedArray(const Utils::EString* key);

private:
    static constexpr uint32_t InnerFrames = 8;

    Frame* m_current = nullptr;
    Frame m_inner[InnerFrames] = {};
    Frame* m_frames = m_inner;
    uint32_t m_count = 0;
    uint32_t m_capacity = InnerFrames;
};

// Decodes JSON string escapes of text into out; never raises. A backslash
// as the last byte stays; \u takes up to four hexadecimal digits.
void unescape(std::string& out, const Utils::EString& text);

} // namespace JSON
