/*
 * Drives the XML parser with small documents and checks the listener calls, positions, error texts
 * and ownership that result. A test passes a root listener to the parser; its onStart may return
 * another listener for the new element, and onEnd returning true tells the parser that the
 * listener is done. Recorder turns the calls into a string to compare, while Owned logs its calls
 * and deletes itself on release. The parser releases leftover listeners at the latest in its
 * destructor, so a listener on the stack must be declared before the parser.
 */
#include "Log/Log.h"
#include "XML/AttributesStorage.h"
#include "XML/Escaping.h"
#include "XML/Listener.h"
#include "XML/Parser.h"
#include "XML/SkipOneTag.h"
#include "XML/SkipTag.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Writes what it receives as text: <name attrs>@line.linePos.absPos for a
// start tag, </name>@... for an end tag, "chars" for the character data in
// between. Owned by the test: release() only counts.
class Recorder : public XML::Listener
{
public:
    // With the default empty name onEnd does not return true for a parsed tag, so the recorder
    // stays in place until the parser lets go of it.
    explicit Recorder(std::string doneAt = "") : m_doneAt(std::move(doneAt)) {}

    XML::Listener* onStart(const std::string& name, const XML::AttributesStorage& attrs) override
    {
        // Pending text must be written out first, or it would appear after the tag that follows
        // it.
        flush();
        std::string attributes;
        // Writes the decoded values escaped again and in single quotes, so w="'" in the input is
        // recorded as w='&apos;'.
        attrs.write(attributes);
        add("<" + name + attributes + ">");
        return childFor(name);
    }
    bool onEnd(const std::string& name) override
    {
        flush();
        add("</" + name + ">");
        return name == m_doneAt;
    }
    void release() override { ++released; }

    std::string events()
    {
        // Picks up text that no tag followed, as in the unfinished document <a>x.
        flush();
        return m_events;
    }

    int released = 0;

protected:
    // Hook for tests that put another listener on a child element. With nullptr the recorder
    // itself goes on receiving the events inside that element.
    virtual XML::Listener* childFor(const std::string&) { return nullptr; }

private:
    // At a tag event the position is that of the closing angle bracket. Lines count from 1, the
    // two offsets from 0: the tag <a> at the start of the input gives 1.2.2. A self-closing tag
    // reports its start and end at the same place.
    void add(const std::string& event)
    {
        const XML::Position& p = position();
        if (!m_events.empty())
            m_events += ' ';
        m_events += event + "@" + std::to_string(p.line) + "." + std::to_string(p.linePos) + "." +
                    std::to_string(p.absPos);
    }
    // Text is gathered in the inherited m_text and recorded without a position. Empty text leaves
    // no entry, so adjacent tags are not separated by empty quotes.
    void flush()
    {
        if (m_text.empty())
            return;
        if (!m_events.empty())
            m_events += ' ';
        m_events += '"' + m_text + '"';
        m_text.clear();
    }

    std::string m_doneAt;
    std::string m_events;
};

// The error text, or "" when the parse succeeds; a plain Exception is marked.
std::string parseInto(const std::string& input, XML::Listener* root)
{
    // Local on purpose: the parser is destroyed before the caller looks at the root, so releases
    // made by the destructor are already counted.
    XML::Parser parser;
    try {
        parser.parse(input.data(), static_cast<uint32_t>(input.size()), root);
    } catch (const XML::XMLException& e) {
        return e.what();
    } catch (const Exception& e) {
        return "Exception: "s + e.what();
    }
    return "";
}

// Some rules the table fixes: a repeated attribute keeps its last value, character data arrives
// with its entities still escaped, and comments inside the root produce no event but are refused
// before and after it. A carriage return is dropped from text yet counts in absPos: with a line
// break of two bytes at offsets 8 and 9, the next line starts at absPos 10 and linePos 0. Errors
// at the end of input name the last byte read.
TEST(XmlParser, EventsPositionsAndErrors)
{
    struct Case
    {
        std::string input;
        std::string events;
        std::string error;
        // The end tag at which the root reports that it is done; set just for the last case.
        std::string doneAt = "";
    } cases[] = {
        // Documents that are accepted.
        {"<a x=\"1\" y = \"2\"/>", "<a x='1' y='2'>@1.17.17 </a>@1.17.17", ""},
        {"<a x=\"1\"\r\ny=\"2\"/>", "<a x='1' y='2'>@2.6.16 </a>@2.6.16", ""},
        {"<a>hi<b/><!-- c --> there</a>",
         "<a>@1.2.2 \"hi\" <b>@1.8.8 </b>@1.8.8 \" there\" </a>@1.28.28", ""},
        {"<a>1 &lt; 2</a>", "<a>@1.2.2 \"1 &lt; 2\" </a>@1.14.14", ""},
        {"<a v=\"a&amp;b &lt;\" w=\"'\"/>", "<a v='a&amp;b &lt;' w='&apos;'>@1.26.26 </a>@1.26.26", ""},
        {"<a x=\"1\" x=\"2\"/>", "<a x='2'>@1.15.15 </a>@1.15.15", ""},
        {"<a x=\"1\"y=\"2\"/>", "<a x='1' y='2'>@1.14.14 </a>@1.14.14", ""},
        {"\n <a/> \n\n", "<a>@2.4.5 </a>@2.4.5", ""},
        {"< _x1 ></ _x1 >", "<_x1>@1.6.6 </_x1>@1.14.14", ""},
        {"<a:b-c_d/ >", "<a:b-c_d>@1.10.10 </a:b-c_d>@1.10.10", ""},
        {"<a><!----></a>", "<a>@1.2.2 </a>@1.13.13", ""},
        {"<a><!-- -- - --></a>", "<a>@1.2.2 </a>@1.19.19", ""},
        {"<a>\t\x01\xC3\xA9</a>", "<a>@1.2.2 \"\t\x01\xC3\xA9\" </a>@1.10.10", ""},
        {"", "", ""},
        {" \n\t ", "", ""},
        // Errors: the events seen before and the text of the error.
        {"<a x='1'/>", "", "[XML Data] Bad char ''' at line:1 linePos:5 absPos:5"},
        {"<a x=1/>", "", "[XML Data] Bad char '1' at line:1 linePos:5 absPos:5"},
        {"<a x \"1\"/>", "", "[XML Data] Bad char '\"' at line:1 linePos:5 absPos:5"},
        {"<a x=\"1>", "", "[XML Data] end of input at line:1 linePos:7 absPos:7"},
        {"<a/ x>", "", "[XML Data] Bad char 'x' at line:1 linePos:4 absPos:4"},
        {"<?xml version=\"1.0\"?><a/>", "", "[XML Data] Bad char '?' at line:1 linePos:1 absPos:1"},
        {"<1/>", "", "[XML Data] Bad char '1' at line:1 linePos:1 absPos:1"},
        {"<a.b/>", "", "[XML Data] Bad char '.' at line:1 linePos:2 absPos:2"},
        {"text", "", "[XML Data] Bad char 't' at line:1 linePos:0 absPos:0"},
        {"<a", "", "[XML Data] end of input at line:1 linePos:1 absPos:1"},
        {"<", "", "[XML Data] end of input at line:1 linePos:0 absPos:0"},
        {"<a>x", "<a>@1.2.2 \"x\"", "[XML Data] Handler stack not clean! at line:1 linePos:3 absPos:3"},
        {"<a><b></b>", "<a>@1.2.2 <b>@1.5.5 </b>@1.9.9",
         "[XML Data] Handler stack not clean! at line:1 linePos:9 absPos:9"},
        {"<a></b>", "<a>@1.2.2", "[XML Data] Try close tag 'b' but open tag 'a' at line:1 linePos:6 absPos:6"},
        {"<a><b></a></b>", "<a>@1.2.2 <b>@1.5.5",
         "[XML Data] Try close tag 'a' but open tag 'b' at line:1 linePos:9 absPos:9"},
        {"</a>", "", "Exception: XML:: end tag [a] found, but SAX stack is empty"},
        {"<a/> <!-- c -->", "<a>@1.3.3 </a>@1.3.3", "[XML Data] Bad char '<' at line:1 linePos:5 absPos:5"},
        {"<!-- c --><a/>", "", "[XML Data] Bad char '<' at line:1 linePos:10 absPos:10"},
        {"<a><!- x --></a>", "<a>@1.2.2", "[XML Data] Bad char ' ' at line:1 linePos:6 absPos:6"},
        {"<a><!-- x -></a>", "<a>@1.2.2", "[XML Data] end of input at line:1 linePos:15 absPos:15"},
        {"<a><!--></a>", "<a>@1.2.2", "[XML Data] end of input at line:1 linePos:11 absPos:11"},
        {"<a/>junk", "<a>@1.3.3 </a>@1.3.3", "[XML Data] Bad char 'j' at line:1 linePos:4 absPos:4"},
        {"<a></a>\n<b/>", "<a>@1.2.2 </a>@1.6.6", "[XML Data] Bad char '<' at line:2 linePos:0 absPos:8"},
        {"<a/>\x01", "<a>@1.3.3 </a>@1.3.3", "[XML Data] Bad char '\\x01' at line:1 linePos:4 absPos:4"},
        {"<a/>\0"s, "<a>@1.3.3 </a>@1.3.3", "[XML Data] Bad char '\\x00' at line:1 linePos:4 absPos:4"},
        {"<\xC3\xA9/>", "", "[XML Data] Bad char '\\xC3' at line:1 linePos:1 absPos:1"},
        {"<a>\n\n  <b x=1/>", "<a>@1.2.2 \"\n\n  \"", "[XML Data] Bad char '1' at line:3 linePos:7 absPos:12"},
        {"<a>\r\n<b x=\"\r\n", "<a>@1.2.2 \"\n\"", "[XML Data] end of input at line:2 linePos:7 absPos:12"},
        // The root is done at </b>: the rest is after the document.
        {"<a><b/></a>", "<a>@1.2.2 <b>@1.6.6 </b>@1.6.6", "[XML Data] Bad char '<' at line:1 linePos:7 absPos:7",
         "b"},
    };
    for (const Case& c : cases) {
        Recorder root(c.doneAt);
        EXPECT_EQ(parseInto(c.input, &root), c.error) << c.input;
        EXPECT_EQ(root.events(), c.events) << c.input;
        // Holds for success and failure alike, even for empty input, where the root received no
        // tag.
        EXPECT_EQ(root.released, 1) << c.input;
    }
}

// Trailing white space is consumed too: four bytes of markup and four of white space give 7. Empty
// input gives -1, which is why the result is signed.
TEST(XmlParser, ReturnsOffsetOfLastByte)
{
    struct Case
    {
        std::string input;
        int32_t end;
    } cases[] = {{"<a/>", 3}, {"<a/>  \r\n", 7}, {"", -1}, {"  ", 1}};
    for (const Case& c : cases) {
        Recorder root; // outlives the parser, which releases it
        XML::Parser parser;
        EXPECT_EQ(parser.parse(c.input.data(), static_cast<uint32_t>(c.input.size()), &root), c.end);
    }
}

TEST(XmlParser, AttributeValuesArriveDecoded)
{
    // Contains a literal &#60; whose ampersand gets escaped, so decoding must run exactly once to
    // give the same value back.
    const std::string value = "a&b <\"c\"> 'd' &#60; \xC3\xA9";
    std::string doc = "<frame v=\"";
    XML::appendEscaped(doc, value);
    doc += "\" plain=\"a&amp;b\" raw=\"&lt\"/>";

    struct Keep : XML::Listener
    {
        XML::Listener* onStart(const std::string&, const XML::AttributesStorage& a) override
        {
            // Takes a copy because the checks below run after parseInto has destroyed its parser.
            attrs = std::make_unique<XML::AttributesStorage>(a);
            return nullptr;
        }
        bool onEnd(const std::string&) override { return false; }
        // The object lives on the stack, so there is nothing to free.
        void release() override {}
        std::unique_ptr<XML::AttributesStorage> attrs;
    } keep;
    EXPECT_EQ(parseInto(doc, &keep), "");
    ASSERT_TRUE(keep.attrs);
    EXPECT_EQ(keep.attrs->get("v"), value);
    EXPECT_EQ(keep.attrs->get("plain"), "a&b");
    EXPECT_EQ(keep.attrs->get("raw"), "&lt");
    EXPECT_EQ(keep.attrs->line(), 1);
    // The same label stands in brackets at the front of errors from in-memory input.
    EXPECT_EQ(keep.attrs->source(), "XML Data");
}

// Listeners that the stack owns: each notes its release in a shared log.
struct Owned : XML::Listener
{
    Owned(std::string name, std::vector<std::string>* log, bool replaces = false)
        : name(std::move(name)), log(log), replaces(replaces)
    {
    }
    // Called on a newly installed child with the tag that its parent's onStart has just seen. The
    // root gets no such call, as the expected logs show.
    void onBegin(const std::string& tag, const XML::AttributesStorage&) override
    {
        log->push_back(name + " begins " + tag);
    }
    // The tag name selects the behaviour: a child that ends with its element, an heir that
    // replaces its parent, or an exception that is not one of the parser's own.
    XML::Listener* onStart(const std::string& tag, const XML::AttributesStorage&) override
    {
        log->push_back(name + " start " + tag);
        if (tag == "child")
            return new Owned("child", log);
        if (tag == "heir")
            return new Owned("heir", log, true);
        if (tag == "boom")
            throw std::runtime_error("listener failed");
        return nullptr;
    }
    bool onEnd(const std::string& tag) override
    {
        log->push_back(name + " end " + tag);
        // An heir returns false at its own end tag and true at </r>, because it has taken the
        // place of the root and must finish the root's element.
        return tag == "child" || (name == "heir" && tag == "r");
    }
    bool replacesParent() override { return replaces; }
    void release() override
    {
        // Logged before the delete, since name is a member. Instances must therefore come from new
        // and be released once.
        log->push_back(name + " released");
        delete this;
    }

    std::string name;
    // Not owned; the vector must outlive the listeners, so the tests declare it ahead of the
    // parser.
    std::vector<std::string>* log;
    bool replaces;
};

std::string joined(const std::vector<std::string>& log)
{
    std::string out;
    for (const std::string& s : log)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

TEST(XmlParser, ChildListenersOwnTheirElement)
{
    std::vector<std::string> log;
    {
        XML::Parser parser;
        const std::string doc = "<r><child><x/></child><y/></r>";
        // The parser takes over the new listener; the test does not delete it.
        parser.parse(doc.data(), static_cast<uint32_t>(doc.size()), new Owned("root", &log));
        // The child receives its own end tag and is released at once; the root does not see
        // </child> and resumes with <y>.
        EXPECT_EQ(joined(log), "root start r, root start child, child begins child, child start x, "
                               "child end x, child end child, child released, root start y, "
                               "root end y, root end r");
        // Cleared so that the check after the block sees just what the parser's destructor causes.
        log.clear();
    }
    EXPECT_EQ(joined(log), "root released"); // left over: released with the parser
}

// The parent is gone before the heir's onBegin runs, so an heir must not use its parent from there
// on. The heir then receives </r> in the parent's place.
TEST(XmlParser, ReplacingChildReleasesItsParentFirst)
{
    std::vector<std::string> log;
    EXPECT_EQ(parseInto("<r><heir/></r>", new Owned("root", &log)), "");
    EXPECT_EQ(joined(log), "root start r, root start heir, root released, heir begins heir, "
                           "heir end heir, heir end r, heir released");
}

TEST(XmlParser, FailureReleasesEveryListenerOnce)
{
    std::vector<std::string> log;
    EXPECT_NE(parseInto("<r><child><x>", new Owned("root", &log)), "");
    // Leftover listeners are released from the innermost outwards, the child before the root.
    EXPECT_EQ(joined(log), "root start r, root start child, child begins child, child start x, "
                           "child released, root released");

    log.clear();
    // Destroyed before log, so a release in the destructor can still write its entry.
    XML::Parser parser;
    const std::string doc = "<r><boom/></r>";
    // An exception thrown by a listener leaves parse() with its type unchanged.
    EXPECT_THROW(parser.parse(doc.data(), static_cast<uint32_t>(doc.size()), new Owned("root", &log)),
                 std::runtime_error);
}

TEST(XmlParser, SkipOneTagSwallowsItsElement)
{
    struct Root : Recorder
    {
        XML::Listener* childFor(const std::string& name) override
        {
            // Handed over with new and not deleted here. The root records the start of b but
            // neither its contents nor its end tag, and continues with f.
            return name == "b" ? new XML::SkipOneTag("b", nullptr, Log::DBG) : nullptr;
        }
    };
    Root root;
    EXPECT_EQ(parseInto("<a><b x=\"1\"><c><d/>text</c><e/></b><f/></a>", &root), "");
    EXPECT_EQ(root.events(), "<a>@1.2.2 <b x='1'>@1.11.11 <f>@1.38.38 </f>@1.38.38 </a>@1.42.42");
}

TEST(XmlParser, SkipTagWithoutAutoDeleteIsReused)
{
    // One stack object serves both x elements in turn, so it must be ready for use again after the
    // first. The inner x of the same name does not end the skipping early.
    XML::SkipTag skip(false, 1);
    struct Root : Recorder
    {
        explicit Root(XML::SkipTag* skip) : skip(skip) {}
        XML::Listener* childFor(const std::string& name) override { return name == "x" ? skip : nullptr; }
        XML::SkipTag* skip;
    } root(&skip);
    EXPECT_EQ(parseInto("<r><x><x/></x><x/><z/></r>", &root), "");
    EXPECT_EQ(root.events(), "<r>@1.2.2 <x>@1.5.5 <x>@1.17.17 <z>@1.21.21 </z>@1.21.21 </r>@1.25.25");
}

// With 50000 open elements, a parser that recursed once per level could exhaust the call stack.
TEST(XmlParser, DeepNestingNeedsNoStack)
{
    const int depth = 50000;
    std::string doc;
    for (int i = 0; i < depth; ++i)
        doc += "<a>";
    Recorder open;
    // Compares the first 36 characters, the message up to its position.
    EXPECT_EQ(parseInto(doc, &open).substr(0, 36), "[XML Data] Handler stack not clean! ");
    // The start tags are kept and matching end tags are added, which makes the same document
    // complete.
    for (int i = 0; i < depth; ++i)
        doc += "</a>";
    XML::SkipTag* skip = new XML::SkipTag(true, 0);
    EXPECT_EQ(parseInto(doc, skip), "");
}

// A plugin that returns true claims the tag, and the listener does not see it. Both the start and
// the end of p are claimed, but the text between them still reaches the root.
TEST(XmlParser, PluginsSeeTagsFirst)
{
    struct Plugin : XML::Parser::Plugin
    {
        explicit Plugin(bool* deleted) : deleted(deleted) {}
        ~Plugin() override { *deleted = true; }
        bool onStart(const std::string& name, const XML::AttributesStorage&, XML::Parser&) override
        {
            return name == "p";
        }
        bool onEnd(const std::string& name, XML::Parser&) override { return name == "p"; }
        // Points to a flag in the test, which outlives the plugin and can be read after its
        // deletion.
        bool* deleted;
    };
    bool deleted = false;
    auto* plugin = new Plugin(&deleted);
    {
        XML::Parser owner;
        owner.addPlugin(plugin);
        EXPECT_EQ(plugin->owner(), &owner);
        {
            Recorder root;
            XML::Parser borrower;
            // Shares the plugins without taking ownership: destroying the borrower leaves them
            // alive, and the owner's destructor deletes them.
            borrower.copyPlugins(owner);
            const std::string doc = "<a><p>x</p></a>";
            borrower.parse(doc.data(), static_cast<uint32_t>(doc.size()), &root);
            EXPECT_EQ(root.events(), "<a>@1.2.2 \"x\" </a>@1.14.14");
        }
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

TEST(XmlParser, Files)
{
    char path[] = "/tmp/xmlparseXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << "<a>\n<b x='1'/></a>";
    {
        Recorder root; // outlives the parser, which releases it
        XML::Parser parser;
        try {
            parser.parseFile(path, &root);
            ADD_FAILURE() << "no error";
        } catch (const XML::XMLException& e) {
            // For a file, its path replaces the "XML Data" label.
            EXPECT_EQ(e.what(), "["s + path + "] Bad char ''' at line:2 linePos:5 absPos:9");
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "<a>\n<b x=\"1\"/></a>\n";
    {
        Recorder root; // outlives the parser, which releases it
        XML::Parser parser;
        // The file holds 19 bytes, and the final line break is consumed, so the last offset is 18.
        EXPECT_EQ(parser.parseFile(path, &root), 18);
        EXPECT_EQ(root.events(), "<a>@1.2.2 \"\n\" <b x='1'>@2.9.13 </b>@2.9.13 </a>@2.13.17");
    }
    // The path is now free, so the next parseFile fails while opening the file and reports the
    // system error instead of a parse error.
    std::remove(path);

    Recorder root; // outlives the parser, which releases it
    XML::Parser parser;
    try {
        parser.parseFile(path, &root);
        ADD_FAILURE() << "no error";
    } catch (const XML::XMLException&) {
        ADD_FAILURE() << "plain Exception expected";
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), "'"s + path + "' - 2:No such file or directory");
    }
    // The parser is still alive here, so the failed parseFile itself has released the root, not
    // the destructor.
    EXPECT_EQ(root.released, 1);
}

} // namespace
