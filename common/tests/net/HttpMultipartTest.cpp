// Multipart form bodies: exact layout, pieces of a large file, boundary
// choice and search, failing files, and python3's email parser reading the
// bytes back into the same parts.
#include "Exception.h"
#include "Protocols/HTTP/MultipartFormData.h"
#include "Protocols/HTTP/MultipartParts.h"
#include "Utils/Buffer.h"
#include "Utils/Random.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Protocols::HTTP::MultipartFormData;

// Gives the tests a directory for upload files and two ways to check a form: drain collects the
// streamed bytes, and parseWithPython has an independent parser take them apart again.
class HttpMultipart : public testing::Test
{
protected:
    std::string writeFile(const std::string& name, const std::string& bytes) const
    {
        return m_dir.write(name, bytes);
    }

    // fillBytes takes a 32-bit count, so n has to fit in one. The bytes differ from run to run.
    static std::string randomBytes(size_t n)
    {
        std::string bytes(n, '\0');
        Utils::Random random;
        random.fillBytes(bytes.data(), static_cast<uint32_t>(n));
        return bytes;
    }

    // The whole body through nextBuffer, with the size of every piece.
    static std::string drain(MultipartFormData& form, std::vector<size_t>* sizes = nullptr)
    {
        std::string body;
        // nextBuffer returns null at the end of the body and also when a part fails, so this loop
        // cannot tell the two apart. Callers compare the collected size with the length from
        // prepare(), or ask stopPart().
        while (Utils::Buffer* piece = form.nextBuffer()) {
            body.append(piece->data(), piece->size());
            if (sizes)
                sizes->push_back(piece->size());
            // Each piece belongs to the caller and must be released, which is done only after its
            // bytes and size have been read.
            piece->release();
        }
        return body;
    }

    struct ParsedPart
    {
        std::string name, fileName, contentType, bytes;
        // Compares member by member, which lets a test compare whole vectors of parts in one step.
        bool operator==(const ParsedPart&) const = default;
    };
    // Prints the number of bytes instead of the bytes, so a failed comparison of a 70000-byte part
    // stays readable.
    friend std::ostream& operator<<(std::ostream& os, const ParsedPart& p)
    {
        return os << p.name << " [" << p.fileName << "] [" << p.contentType << "] " << p.bytes.size() << " bytes";
    }

    // Parses the body with python3's email package; fails the test when it
    // reports a defect.
    std::vector<ParsedPart> parseWithPython(const std::string& body, const std::string& contentType) const
    {
        writeFile("body.bin", body);
        // The body does not carry its own Content-Type, so the script puts that header in front
        // before parsing. For each part it writes the contents to part0, part1 and so on, and
        // prints name, file name and content type separated by tabs. The type comes from the raw
        // headers, because the email package would otherwise report text/plain for a part that has
        // none.
        writeFile("parse.py", R"(import email, email.policy, os, sys
d = sys.argv[1]
data = open(os.path.join(d, 'body.bin'), 'rb').read()
msg = email.message_from_bytes(b'Content-Type: ' + sys.argv[2].encode() + b'\r\n\r\n' + data,
                               policy=email.policy.HTTP)
defects = list(msg.defects)
if not msg.is_multipart():
    defects.append('not multipart')
for i, part in enumerate(msg.iter_parts() if msg.is_multipart() else []):
    defects += part.defects
    open(os.path.join(d, 'part%d' % i), 'wb').write(part.get_payload(decode=True))
    print(part.get_param('name', header='content-disposition'), part.get_filename() or '',
          dict(part.raw_items()).get('Content-Type', ''), sep='\t')
for defect in defects:
    print('DEFECT', defect)
)");
        // The content type holds a semicolon and a space, which the shell would split on without
        // the quotes. timeout ends a hanging interpreter after 60 seconds.
        const std::string command =
            "timeout 60 /usr/bin/python3 " + m_dir.path("parse.py") + " " + m_dir.path() + " '" + contentType + "'";
        // Starts as a failure value, so a status that is never set cannot pass for success.
        int status = -1;
        const std::string output = support::runCommand(command, &status);
        EXPECT_EQ(status, 0) << output;

        std::vector<ParsedPart> parts;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 matches only at the start of the line, so a part that merely
            // contains the word is not taken for a defect.
            EXPECT_NE(line.rfind("DEFECT", 0), 0u) << line;
            ParsedPart part;
            std::istringstream fields(line);
            // Splitting at each tab keeps empty fields in place: "a", tab, tab gives the name "a"
            // and two empty strings. Reading with >> would shift later fields forward.
            std::getline(fields, part.name, '\t');
            std::getline(fields, part.fileName, '\t');
            std::getline(fields, part.contentType, '\t');
            // parts.size() before the push_back is the index the script used for this part's file.
            // Defect lines come after all part lines, so they do not disturb the count.
            std::ifstream in(m_dir.path("part" + std::to_string(parts.size())), std::ios::binary);
            part.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            parts.push_back(part);
        }
        return parts;
    }

    support::TempDir m_dir;
};

TEST_F(HttpMultipart, OneTextPartLayout)
{
    MultipartFormData form;
    form.addStringPart("hello", "a", "");
    // Chooses the boundary and returns the length of the whole body, so it has to run before
    // boundary(), serialize() and nextBuffer().
    const int64_t length = form.prepare();

    const std::string& b = form.boundary();
    // 8 dashes and 16 letters or digits.
    ASSERT_EQ(b.size(), 24u);
    EXPECT_EQ(b.substr(0, 8), "--------");
    for (char c : b.substr(8))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << b;

    // An empty content type writes no Content-Type line. The closing delimiter ends in two dashes
    // without a line end, and the length counts exactly these bytes.
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhello\r\n--" + b + "--";
    std::string serialized;
    form.serialize(serialized);
    EXPECT_EQ(serialized, expected);
    EXPECT_EQ(length, static_cast<int64_t>(expected.size()));
    std::vector<size_t> sizes;
    EXPECT_EQ(drain(form, &sizes), expected);
    // Header, text and closing line share one piece when they fit.
    EXPECT_EQ(sizes.size(), 1u);
    EXPECT_EQ(form.nextBuffer(), nullptr);
    // Null here means the body ended normally; after a failure it would be the part that stopped
    // it.
    EXPECT_EQ(form.stopPart(), nullptr);

    // The marker shows that contentType() appends to the string instead of replacing it.
    std::string contentType = ">";
    form.contentType(contentType);
    EXPECT_EQ(contentType, ">multipart/form-data; boundary=" + b);

    form.clear();
    EXPECT_EQ(form.nextBuffer(), nullptr);
    EXPECT_TRUE(form.boundary().empty());
    // 24 bytes of a newly chosen boundary plus two dashes on each side. No line end comes first,
    // since there is no part before it.
    EXPECT_EQ(form.prepare(), 24 + 4); // no parts: the closing line only
}

TEST_F(HttpMultipart, LargeFileComesInPiecesOfAtMost32000Bytes)
{
    const std::string content = randomBytes(70000);
    MultipartFormData form;
    auto* part = form.addFilePart("data", writeFile("big.bin", content), "", "");
    const int64_t length = form.prepare();
    ASSERT_GT(length, 0);

    const size_t header = part->header().size();
    // Line end, two dashes, boundary, two dashes: 2 + 2 + 24 + 2 = 30 bytes.
    const size_t closing = 2 + 2 + form.boundary().size() + 2;
    std::vector<size_t> sizes;
    const std::string body = drain(form, &sizes);
    // Pieces are filled to the limit across the border between header and contents. The first one
    // therefore holds the header and fewer than 32000 file bytes, and the last one has the
    // remaining 6000 + header + 30 bytes.
    EXPECT_EQ(sizes, (std::vector<size_t>{32000, 32000, 70000 - 64000 + header + closing}));
    EXPECT_EQ(body.size(), static_cast<size_t>(length));
    EXPECT_EQ(body.substr(header, content.size()), content);
    EXPECT_EQ(form.nextBuffer(), nullptr);
    EXPECT_EQ(form.stopPart(), nullptr);

    // With an empty file name argument the name comes from the path, and with an empty content
    // type the general binary type is used.
    EXPECT_EQ(part->fileName(), "big.bin");
    EXPECT_EQ(part->contentType(), "application/octet-stream");
    std::string out;
    EXPECT_THROW(form.serialize(out), Exception); // files are streamed only
    EXPECT_THROW(part->open(), Exception);        // already opened
}

TEST_F(HttpMultipart, PythonReadsThePartsBack)
{
    std::string binary = randomBytes(70000);
    // Delimiter look-alikes and bare line ends inside the contents.
    binary.replace(100, 11, "\r\n--\r\n\r\n--x");
    // Ten bytes replace ten, so the contents keep their 70000 bytes.
    binary.replace(32760, 10, "\r\n--------");
    const std::string json = "{\"name\":\"x\",\"size\":70000}";
    // Ends in two line ends of its own. Only the one the form adds before the next delimiter may
    // be removed, so both must come back.
    const std::string lines = "--\r\nline\rtwo\nthree\r\n\r\n";

    MultipartFormData form;
    form.addStringPart("hello", "a", "");
    form.addFilePart("data", writeFile("my file.txt", binary), "", "image/png");
    form.addStringPart(json, "file_object", "application/json; charset=utf-8");
    form.addStringPart(lines, "lines", "");
    form.addFilePart("empty", writeFile("empty.bin", ""), "other name.bin", "");
    form.addStringPart("", "blank", "text/plain");

    const int64_t length = form.prepare();
    const std::string body = drain(form);
    // Checked before Python runs, because drain returns a shorter body without complaint when a
    // part fails.
    ASSERT_EQ(body.size(), static_cast<size_t>(length));
    std::string contentType;
    form.contentType(contentType);

    // In the order the parts were added. Spaces in file names come back as %20, a file name passed
    // in wins over the one from the path, and only file parts get a default content type.
    const std::vector<ParsedPart> expected = {
        {"a", "", "", "hello"},
        {"data", "my%20file.txt", "image/png", binary},
        {"file_object", "", "application/json; charset=utf-8", json},
        {"lines", "", "", lines},
        {"empty", "other%20name.bin", "application/octet-stream", ""},
        {"blank", "", "text/plain", ""},
    };
    EXPECT_EQ(parseWithPython(body, contentType), expected);
}

TEST_F(HttpMultipart, FileNameAndContentTypeDefaults)
{
    MultipartFormData form;
    std::filesystem::create_directory(m_dir.path("sub dir"));
    auto* part = form.addFilePart("my data", writeFile("sub dir/my file.txt", "x"), "", "");
    ASSERT_GT(form.prepare(), 0);
    // Only the last path component is sent, so "sub dir" does not appear. The part name is encoded
    // like the file name. As the first part, its header starts with the dashes and not with a line
    // end.
    EXPECT_EQ(part->header(), "--" + form.boundary() +
                                  "\r\nContent-Disposition: form-data; name=\"my%20data\"; filename=\"my%20file.txt\""
                                  "\r\nContent-Type: application/octet-stream\r\n\r\n");
}

TEST_F(HttpMultipart, BoundaryFoundAnywhereInAFile)
{
    const std::string boundary = "--------0123456789abcdef";
    const size_t size = 100000;
    const size_t window = MultipartFormData::FilePart::TestWindow;
    // Places around the borders of the search window. At window - 24 the boundary ends on the
    // window's last byte, at window - 23 one byte spills over, and at window - 1 only one byte
    // lies before the border. 2 * window - 3 repeats this at the second border, and the last
    // position ends with the file.
    const size_t positions[] = {0, 1, window - boundary.size(), window - boundary.size() + 1, window - 1,
                                window, 2 * window - 3, size - boundary.size()};
    for (size_t at : positions) {
        SCOPED_TRACE(at);
        // The boundary contains no 'x', so the filler can neither complete nor extend a match.
        std::string content(size, 'x');
        content.replace(at, boundary.size(), boundary);
        MultipartFormData form;
        auto* part = form.addFilePart("f", writeFile("f.bin", content), "", "");
        // prepare() is not called here, so the file has to be opened by hand before it can be
        // searched.
        part->open();
        EXPECT_FALSE(part->testBoundary(boundary));
        // 23 matching bytes with a different last one are no match. Asking the same part twice
        // also shows that a search can be repeated.
        EXPECT_TRUE(part->testBoundary(boundary.substr(0, boundary.size() - 1) + "X"));
        EXPECT_FALSE(part->failed());
    }

    MultipartFormData form;
    // 23 bytes, one fewer than the boundary, so no full match can fit.
    auto* shortFile = form.addFilePart("f", writeFile("short.bin", boundary.substr(1)), "", "");
    auto* emptyFile = form.addFilePart("f", writeFile("empty.bin", ""), "", "");
    shortFile->open();
    emptyFile->open();
    EXPECT_TRUE(shortFile->testBoundary(boundary));
    EXPECT_TRUE(emptyFile->testBoundary(boundary));
}

TEST_F(HttpMultipart, BoundaryFoundAnywhereInAText)
{
    const std::string b = "--------0123456789abcdef";
    // The flag is true when the boundary does not occur and may be used. The last row swaps the
    // final 'f' for 'F', so the comparison must respect case.
    const std::pair<std::string, bool> cases[] = {
        {b, false},          {"x" + b, false}, {b + "x", false}, {"ab" + b + "cd", false},
        {b.substr(1), true}, {"", true},       {"--------", true}, {b.substr(0, 23) + "F", true},
    };
    MultipartFormData form;
    for (const auto& [value, free] : cases)
        EXPECT_EQ(form.addStringPart(value, "t", "")->testBoundary(b), free) << value;
}

// A part that rejects the first boundary candidate.
class RejectingPart : public MultipartFormData::Part
{
public:
    RejectingPart() : Part("r", "") {}
    // Counts its calls through seen: the first candidate makes the size 1 and is refused, the
    // second makes it 2 and is accepted.
    bool testBoundary(const Utils::EString& boundary) override
    {
        seen.push_back(boundary.toString());
        return seen.size() > 1;
    }
    void serialize(std::string& out) override { out += m_header; }
    // Ignores the size limit and clears more, so the header is the part's only piece. The caller
    // has to release the buffer.
    Utils::Buffer* nextChunk(uint32_t, bool& more) override
    {
        more = false;
        return new Utils::Buffer(m_header.size(), m_header.data());
    }
    std::vector<std::string> seen;
};

// The using declaration makes addPart callable from a test, which can then add a part type of its
// own.
class OpenForm : public MultipartFormData
{
public:
    using MultipartFormData::addPart;
};

TEST_F(HttpMultipart, RejectedBoundaryGivesALongerCandidate)
{
    OpenForm form;
    auto* text = form.addStringPart("v", "t", "");
    // Not deleted here: addPart hands it over to the form.
    auto* rejecting = new RejectingPart();
    form.addPart(rejecting);
    ASSERT_GT(form.prepare(), 0);
    // Leaves the test if there were not two candidates, since both entries are read below.
    ASSERT_EQ(rejecting->seen.size(), 2u);
    EXPECT_EQ(rejecting->seen[0].size(), 24u);
    EXPECT_EQ(rejecting->seen[1].size(), 28u);
    EXPECT_EQ(rejecting->seen[1].substr(0, 8), "--------");
    EXPECT_EQ(form.boundary(), rejecting->seen[1]);
    std::string body;
    form.serialize(body);
    // Skips the two dashes in front of the first delimiter.
    EXPECT_EQ(body.substr(2, 28), form.boundary());
    // The text part stands first and had no objection to the first candidate. Its header must
    // still carry the second one, as a body with mixed boundaries could not be split.
    EXPECT_NE(text->header().find(form.boundary()), std::string::npos);
}

TEST_F(HttpMultipart, MissingFileFailsBeforeAnyByte)
{
    MultipartFormData form;
    form.addStringPart("x", "a", "");
    const std::string path = m_dir.path("missing.bin");
    auto* part = form.addFilePart("data", path, "", "");
    EXPECT_EQ(form.prepare(), -1);
    EXPECT_EQ(form.stopPart(), part);
    EXPECT_TRUE(part->failed());
    // 2 is the system's error number for a missing file, followed by its message.
    EXPECT_EQ(part->errorText(), "File [" + path + "] open error: 2 'No such file or directory'");
    // Not even the text part in front, which is fine by itself, may be sent once prepare() has
    // failed.
    EXPECT_EQ(form.nextBuffer(), nullptr);

    MultipartFormData directory;
    auto* dirPart = directory.addFilePart("data", m_dir.path(), "", "");
    EXPECT_EQ(directory.prepare(), -1);
    EXPECT_EQ(directory.stopPart(), dirPart);
    EXPECT_NE(dirPart->errorText().find("error"), std::string::npos) << dirPart->errorText();

    // Only regular files are read: a device that never ends is no file.
    MultipartFormData device;
    auto* devicePart = device.addFilePart("data", "/dev/zero", "", "");
    EXPECT_EQ(device.prepare(), -1);
    EXPECT_EQ(device.stopPart(), devicePart);
    EXPECT_EQ(devicePart->errorText(), "File [/dev/zero] open error: not a regular file (a character device)");
}

TEST_F(HttpMultipart, FileThatShrinksWhileStreamedStopsTheBody)
{
    MultipartFormData form;
    const std::string path = writeFile("shrinks.bin", std::string(70000, 'y'));
    auto* part = form.addFilePart("data", path, "", "");
    ASSERT_GT(form.prepare(), 0);
    Utils::Buffer* first = form.nextBuffer();
    ASSERT_NE(first, nullptr);
    first->release();

    // The announced length still counts 70000 file bytes. The second piece needs bytes beyond
    // 40000, so it cannot be filled.
    std::filesystem::resize_file(path, 40000);
    // No short piece is handed out: the call returns null and the part records the error.
    EXPECT_EQ(form.nextBuffer(), nullptr);
    EXPECT_EQ(form.stopPart(), part);
    // The number is 0 because reaching the end of a file is not a system error.
    EXPECT_EQ(part->errorText(), "File [" + path + "] file read error: 0 'unexpected end of file'");
    // The form stays stopped; asking again does not resume with the next bytes or the closing
    // line.
    EXPECT_EQ(form.nextBuffer(), nullptr);
}

} // namespace
