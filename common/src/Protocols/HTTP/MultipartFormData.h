#pragma once
// Protocols::HTTP::MultipartFormData: a multipart/form-data request body
// (RFC 7578) made of text parts and file parts, produced piece by piece so
// that a large file is never held in memory.
//
// Use:
//   MultipartFormData form;
//   form.addFilePart("data", "/tmp/photo.jpg", "", "");
//   form.addStringPart(json, "file_object", "application/json; charset=utf-8");
//   int64_t length = form.prepare();        // -1: stopPart() says why
//   form.contentType(contentTypeHeaderValue);
//   while (Utils::Buffer* piece = form.nextBuffer()) send(piece);
//   if (form.stopPart()) ...                // a file failed while streaming
//
// prepare() opens the files, picks a boundary that occurs in no part (a
// file is read once for every boundary tried), builds the part headers and
// returns the exact body length, before any byte of the body exists.
//
// Body layout for parts P1..Pn and boundary B:
//   for each part: "--" B CRLF, Content-Disposition line [, Content-Type
//   line], CRLF, the content, CRLF; then "--" B "--" (no CRLF after it).
// The field name and the file name are percent-encoded inside their quotes.
//
// Errors: an unreadable file fails prepare() (-1) before anything is sent; a
// file that fails or shrinks while it is streamed makes nextBuffer() return
// null with stopPart() set, so the body ends short of the announced length.
// A part's errorText() tells what happened (it is logged at FLT too).
//
// Thread: one at a time. Ownership: the object owns its parts; buffers from
// nextBuffer() belong to the caller.

#include "Utils/EString.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace Utils {
class Buffer;
} // namespace Utils

namespace Protocols::HTTP {

class MultipartFormData
{
public:
    // One part of the body. The header is built by totalLength().
    class Part
    {
    public:
        Part(const Part&) = delete;
        Part& operator=(const Part&) = delete;
        virtual ~Part();

        // Prepares the content (opens a file); failures set failed().
        virtual void open() {}
        // True when the boundary occurs nowhere in the content (and, for a
        // file, no read failed).
        virtual bool testBoundary(const Utils::EString& boundary) = 0;
        // Builds the header for the boundary and returns header plus content
        // length.
        virtual int64_t totalLength(const std::string& boundary);
        // Appends header and content (text parts only).
        virtual void serialize(std::string& out) = 0;
        // The next piece of header and content with extraRoom spare bytes of
        // capacity; more tells whether pieces follow. Null on failure.
        virtual Utils::Buffer* nextChunk(uint32_t extraRoom, bool& more) = 0;

        bool failed() const noexcept { return m_failed; }
        const std::string& errorText() const noexcept { return m_errorText; }
        const std::string& header() const noexcept { return m_header; }
        const std::string& name() const noexcept { return m_name; }
        const std::string& contentType() const noexcept { return m_contentType; }

    protected:
        Part(const Utils::EString& name, const Utils::EString& contentType);
        // Sets failed, stores the text and logs it at FLT.
        void fail(std::string text);

        bool m_failed = false;
        std::string m_errorText;
        std::string m_header;
        std::string m_name;
        std::string m_dispositionExtra; // "filename=..." of a file part
        std::string m_contentType;      // empty: no Content-Type line
    };
    class StringPart;
    class FilePart;

    // The content type of a file part given none.
    static const std::string DefaultContentType;

    MultipartFormData();
    MultipartFormData(const MultipartFormData&) = delete;
    MultipartFormData& operator=(const MultipartFormData&) = delete;
    virtual ~MultipartFormData();

    // Adds a file part; the file is opened by prepare(). An empty file name
    // becomes the last component of the path, an empty content type
    // DefaultContentType. The part stays owned by this object.
    FilePart* addFilePart(const Utils::EString& name, const Utils::EString& path,
                          const Utils::EString& fileName, const Utils::EString& contentType);
    // Adds a text part; an empty content type writes no Content-Type line.
    StringPart* addStringPart(const Utils::EString& value, const Utils::EString& name,
                              const Utils::EString& contentType);

    // Opens the parts, picks the boundary and returns the exact body length,
    // or -1 when a part failed (stopPart() names it). Call it once.
    [[nodiscard]] int64_t prepare();
    // The next piece of the body, or null when the body is complete, before
    // prepare(), or when a part failed (stopPart() is then set).
    virtual Utils::Buffer* nextBuffer();
    // Appends the whole body after prepare(). Raises Exception for a body
    // with a file part ("not implemented") or when prepare() has not run.
    void serialize(std::string& out);
    // Appends "multipart/form-data; boundary=<boundary>".
    void contentType(std::string& out) const;
    // Releases all parts and forgets the boundary.
    void clear() noexcept;

    const std::string& boundary() const noexcept { return m_boundary; }
    // The part that failed, or null.
    Part* stopPart() const noexcept { return m_stopPart; }

protected:
    // Appends a part and takes it over.
    void addPart(Part* part);

private:
    using PartList = std::list<std::unique_ptr<Part>>;

    // Picks the boundary; false when a part failed meanwhile.
    bool chooseBoundary();
    // Offers a candidate to every part: 1 taken, 0 rejected, -1 a part failed.
    int testCandidate(const std::string& candidate);

    PartList m_parts;
    Part* m_stopPart = nullptr;
    std::string m_boundary;
    PartList::iterator m_current;
};

} // namespace Protocols::HTTP
