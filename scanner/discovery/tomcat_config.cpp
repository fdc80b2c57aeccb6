// Tomcat configuration reader: server.xml gives every Host with its application base (the
// webapps folder every application is deployed from) and every Context with its document
// base; the context files under conf/<engine>/<host>/ add the document bases of applications
// deployed from elsewhere.
#include <string>
#include <vector>

#include "discovery/config_readers.h"
#include "discovery/xml_reader.h"

namespace {
// The server name recorded with every root and host this reader reports.
constexpr const char* kServer = "tomcat";
// Limits the stack of open elements in server.xml; a Start tag met at this depth fails the whole
// read.
constexpr size_t kMaxElementDepth = 64;

// One Host of server.xml: its name selects the folder conf/<engine>/<name> of its context files,
// and appBase is already joined to catalina.base.
struct HostScope {
    std::string name;
    std::string appBase;
};

class CTomcatReader {
public:
    // These two properties are what ${...} in any attribute can expand to; catalina.home falls
    // back to the base when the setup leaves it empty.
    CTomcatReader(const TomcatSetup& setup, ConfigFindings& out) : m_setup(setup), m_out(out) {
        m_properties["catalina.base"] = setup.base;
        m_properties["catalina.home"] = setup.home.empty() ? setup.base : setup.home;
    }

    // One pass over server.xml: end tags must match the open-element stack, each Host adds its
    // appBase as a root and its name as a host, and a Context inside an open Host adds its
    // docBase. Context files are read only once the whole file has parsed and has at least one
    // Host.
    bool Read(std::string& error) {
        std::string text;
        if (!ReadConfigText(m_setup.serverXml, text, error)) return false;
        CXmlReader xml(text);
        XmlTag tag;
        std::vector<std::string> open;
        std::string engine = "Catalina";
        std::vector<HostScope> hosts;
        bool inHost = false;
        while (xml.Next(tag)) {
            if (tag.kind == XmlTag::End) {
                // A stray or mismatched end tag fails with the file and line, for example
                // "server.xml:12: unexpected </Host>".
                if (open.empty() || open.back() != tag.name) {
                    error = m_setup.serverXml + ":" + std::to_string(tag.line) + ": unexpected </" + tag.name + ">";
                    return false;
                }
                open.pop_back();
                if (tag.name == "Host") inHost = false;
                continue;
            }
            // Only the last Engine's name survives, and it is used for the context folder of every
            // host.
            if (tag.name == "Engine") engine = Attribute(tag, "name", "Catalina");
            if (tag.name == "Host") {
                hosts.push_back({Attribute(tag, "name", "localhost"),
                                 JoinPath(m_setup.base, Attribute(tag, "appBase", "webapps"))});
                m_out.AddRoot(hosts.back().appBase, kServer, m_setup.serverXml, tag.line);
                m_out.AddHost(hosts.back().name);
                // A self-closing <Host/> has no children, so inHost stays false and a later
                // Context is not credited to it.
                inHost = tag.kind == XmlTag::Start;
            } else if (tag.name == "Context" && inHost) {
                AddDocBase(tag, hosts.back().appBase, m_setup.serverXml);
            }
            // Only Start tags are pushed, because an Empty tag needs no closing tag.
            if (tag.kind == XmlTag::Start) {
                if (open.size() >= kMaxElementDepth) {
                    error = m_setup.serverXml + ":" + std::to_string(tag.line) + ": elements nested too deep";
                    return false;
                }
                open.push_back(tag.name);
            }
        }
        // Next returns false both at the end and on malformed input; only the error text tells the
        // two apart.
        if (!xml.Error().empty()) {
            error = m_setup.serverXml + ": " + xml.Error();
            return false;
        }
        if (!open.empty()) {
            error = m_setup.serverXml + ": <" + open.back() + "> is never closed";
            return false;
        }
        if (hosts.empty()) {
            error = m_setup.serverXml + ": no <Host> element";
            return false;
        }
        for (const HostScope& host : hosts) ReadContextFiles(engine, host);
        return true;
    }

private:
    std::string Attribute(const XmlTag& tag, const char* name, const char* fallback) const {
        auto it = tag.attributes.find(name);
        // Both the attribute and the fallback are expanded, so a default such as "webapps" also
        // passes through ExpandBracedVariables.
        return ExpandBracedVariables(it == tag.attributes.end() ? fallback : it->second, m_properties);
    }

    void AddDocBase(const XmlTag& tag, const std::string& appBase, const std::string& file) {
        std::string docBase = Attribute(tag, "docBase", "");
        // A .war file is unpacked into the application base, which is a root already.
        if (docBase.empty() || docBase.ends_with(".war")) return;
        m_out.AddRoot(JoinPath(appBase, docBase), kServer, file, tag.line);
    }

    // Context descriptors of one host; one that cannot be read is left out, as Tomcat does.
    void ReadContextFiles(const std::string& engine, const HostScope& host) {
        // For base /opt/tomcat, engine Catalina and host localhost this is conf/Catalina/localhost
        // joined to /opt/tomcat.
        std::string dir = JoinPath(m_setup.base, "conf/" + engine + "/" + host.name);
        for (const std::string& file : ExpandIncludePattern(dir + "/*.xml", false)) {
            std::string text, ignored;
            // The read error is dropped, and a malformed descriptor just ends its loop; roots
            // added before that point stay.
            if (!ReadConfigText(file, text, ignored)) continue;
            CXmlReader xml(text);
            XmlTag tag;
            while (xml.Next(tag)) {
                // Every Context in the file counts, at any depth, with the host's appBase as the
                // base for its docBase.
                if (tag.name == "Context" && tag.kind != XmlTag::End) AddDocBase(tag, host.appBase, file);
            }
        }
    }

    const TomcatSetup& m_setup;
    ConfigFindings& m_out;
    Environment m_properties;
};
}  // namespace

// A new reader per call, so properties and findings never carry over between servers.
bool ReadTomcatSetup(const TomcatSetup& setup, ConfigFindings& out, std::string& error) {
    return CTomcatReader(setup, out).Read(error);
}
