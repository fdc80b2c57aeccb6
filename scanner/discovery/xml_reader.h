// A small reader of XML elements, enough for server configuration files: start and end tags
// with their attributes (entities decoded) and the line each starts on. Comments, processing
// instructions, CDATA, a document type declaration and text are passed over.
#pragma once

#include <map>
#include <string>
#include <utility>

struct XmlTag {
    enum Kind { Start, End, Empty } kind = Start;  // <a>, </a>, <a/>
    std::string name;
    std::map<std::string, std::string> attributes;
    int line = 0;
};

class CXmlReader {
public:
    explicit CXmlReader(std::string text) : m_text(std::move(text)) {}
    // The next tag; false at the end of the text or on malformed input (then Error() says
    // what and where).
    bool Next(XmlTag& tag);
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what);
    bool SkipPast(const char* end);
    bool SkipDoctype();
    bool ReadName(std::string& name);
    bool ReadAttributes(XmlTag& tag);
    void SkipSpace();
    void Advance(size_t n);

    const std::string m_text;
    size_t m_pos = 0;
    int m_line = 1;
    std::string m_error;
};
