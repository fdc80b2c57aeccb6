// The Tomcat, lighttpd and Caddy readers on configuration fixtures, and what makes each say
// it did not understand its configuration.
#include <gtest/gtest.h>

#include "discovery/config_readers.h"
#include "discovery/json_reader.h"
#include "discovery/xml_reader.h"
#include "discovery_test_util.h"

using namespace discovery_test;

TEST(TomcatConfig, ApplicationBasesAndDocumentBasesOfEveryHost) {
    const std::string base = Fixture("tomcat");
    ConfigFindings found;
    std::string error;
    // A relative appBase is resolved under the base given first, and a relative docBase under its
    // host's appBase. A context file under conf/Catalina/localhost is read too.
    ASSERT_TRUE(ReadTomcatSetup({base, "/usr/share/tomcat", base + "/conf/server.xml"}, found, error)) << error;
    EXPECT_EQ(Described(found.roots, base), (std::vector<std::string>{
                                                base + "/webapps <- conf/server.xml:7",
                                                "/srv/shop-app <- conf/server.xml:8",
                                                base + "/webapps/local-app <- conf/server.xml:9",
                                                base + "/other-apps <- conf/server.xml:12",
                                                "/srv/a&b <- conf/server.xml:14",
                                                "/srv/deployed <- conf/Catalina/localhost/deployed.xml:1",
                                            }));
    EXPECT_EQ(found.hosts, (std::vector<std::string>{"apps.example.com", "tricky.example.com"}));
}

TEST(TomcatConfig, MalformedServerXmlIsAnError) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"unclosed", "<Server><Service><Engine><Host appBase=\"x\">", "<Host> is never closed"},
        {"mismatch", "<Server><Host></Server>", "server.xml:1: unexpected </Server>"},
        {"bad-entity", "<Server><Host appBase=\"&nope;\"/></Server>", "unknown entity in attribute appBase"},
        {"unquoted", "<Server><Host appBase=x/></Server>", "attribute appBase is not quoted"},
        {"no-host", "<Server><!-- <Host/> --></Server>", "no <Host> element"},
        {"comment-open", "<Server><!-- </Server>", "no closing \"-->\""},
    };
    // Each case gets a fresh directory, and only the end of the error message is checked.
    for (const Case& c : cases) {
        TempDir tmp;
        WriteFile(tmp / "conf/server.xml", c.text);
        ConfigFindings found;
        std::string error;
        // A Host inside a comment does not count, so no-host fails as if there were none.
        EXPECT_FALSE(ReadTomcatSetup({tmp.path(), "", tmp / "conf/server.xml"}, found, error)) << c.name;
        EXPECT_TRUE(error.ends_with(c.error)) << c.name << ": " << error;
    }
}

TEST(LighttpdConfig, DocumentRootsOfEveryBlockWithVariablesAndIncludes) {
    const std::string dir = Fixture("lighttpd");
    ConfigFindings found;
    std::string error;
    // The /srv/secure root expected from conf.d/10-vhost.conf comes from this environment value.
    Environment env{{"SECURE_ROOT", "/srv/secure"}};
    ASSERT_TRUE(ReadLighttpdConfig(dir + "/lighttpd.conf", env, found, error)) << error;
    EXPECT_EQ(Described(found.roots, dir), (std::vector<std::string>{
                                               "/srv/light/htdocs <- lighttpd.conf:3",
                                               "/srv/light/blog <- lighttpd.conf:7",
                                               "/srv/images <- lighttpd.conf:8",
                                               "/srv/shop <- lighttpd.conf:10",
                                               "/srv/secure <- conf.d/10-vhost.conf:3",
                                           }));
    EXPECT_EQ(found.hosts, (std::vector<std::string>{"blog.example.com"}));

    // Without the environment value that root is not known, and nothing is made up for it.
    ConfigFindings withoutEnv;
    ASSERT_TRUE(ReadLighttpdConfig(dir + "/lighttpd.conf", {}, withoutEnv, error)) << error;
    // Without it only four roots remain: the unknown root is dropped, not guessed.
    EXPECT_EQ(withoutEnv.roots.size(), 4u);
}

TEST(LighttpdConfig, SyntaxErrorsAreErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"unclosed-block", "$HTTP[\"host\"] == \"a\" {\n", "block never closed"},
        {"stray-brace", "}\n", "lighttpd.conf:1: unexpected '}'"},
        {"no-operator", "server.document-root \"/srv\"\n", "expected '=' after server.document-root"},
        {"open-string", "server.document-root = \"/srv\n", "unterminated string"},
        {"open-list", "alias.url = ( \"/a\" => \"/b\"\n", "expected ',' or ')' in a list"},
        {"deep-lists", "x = " + std::string(200, '(') + "\n", "lists nested too deep"},
        {"unknown-include", "include var.nothing\n", "include of a value that is not known"},
        {"missing-include", "include \"none.conf\"\n", "none.conf cannot be read"},
    };
    // 200 opening parentheses exceed the reader's nesting limit. include var.nothing fails because
    // the value is not known, not because a file is missing.
    for (const Case& c : cases) {
        TempDir tmp;
        WriteFile(tmp / "lighttpd.conf", c.text);
        ConfigFindings found;
        std::string error;
        EXPECT_FALSE(ReadLighttpdConfig(tmp / "lighttpd.conf", {}, found, error)) << c.name;
        EXPECT_TRUE(error.ends_with(c.error)) << c.name << ": " << error;
    }
}

TEST(CaddyConfig, RootsOfTheCaddyfileWithSnippetsImportsAndEnvironment) {
    const std::string dir = Fixture("caddy");
    CaddySetup setup{dir + "/Caddyfile", false, "/var/lib/caddy", {{"SITE_ROOT", "/srv/env-site"}}};
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadCaddySetup(setup, found, error)) << error;
    EXPECT_EQ(Described(found.roots, dir), (std::vector<std::string>{
                                               "/srv/snippet <- Caddyfile:7",
                                               "/srv/env-site <- Caddyfile:11",
                                               "/srv/api dir <- Caddyfile:12",
                                               "/srv/fs <- Caddyfile:14",
                                               "/var/lib/caddy/relative/www <- Caddyfile:20",
                                               "/srv/extra <- sites/extra.caddy:2",
                                           }));
    EXPECT_EQ(found.hosts, (std::vector<std::string>{"site.example.com", "www.site.example.com", "other.example.com",
                                                     "extra.example.com"}));

    setup.env.clear();  // the default written in the file
    ConfigFindings defaults;
    ASSERT_TRUE(ReadCaddySetup(setup, defaults, error)) << error;
    // The second root, /srv/env-site with the environment, falls back to /srv/default.
    EXPECT_EQ(defaults.roots.at(1).path, "/srv/default");
}

TEST(CaddyConfig, SingleSiteWithoutBracesAndErrors) {
    TempDir tmp;
    // A single site without braces: the first line is its address and the lines after it belong to
    // it.
    WriteFile(tmp / "Caddyfile", "solo.example.com\nroot * /srv/solo\nfile_server\n");
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadCaddySetup({tmp / "Caddyfile", false, "/", {}}, found, error)) << error;
    EXPECT_EQ(Described(found.roots, tmp.path()), (std::vector<std::string>{"/srv/solo <- Caddyfile:2"}));
    EXPECT_EQ(found.hosts, (std::vector<std::string>{"solo.example.com"}));

    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"unclosed", "a.example.com {\n root * /srv\n", "block never closed"},
        {"stray", "}\n", "Caddyfile:1: unexpected '}'"},
        {"quote", "a.example.com {\n root * \"/srv\n}\n", "Caddyfile:2: unterminated quoted token"},
    };
    // The same file is overwritten for each case; trunc in WriteFile keeps an earlier case's text
    // from lingering.
    for (const Case& c : cases) {
        WriteFile(tmp / "Caddyfile", c.text);
        ConfigFindings none;
        EXPECT_FALSE(ReadCaddySetup({tmp / "Caddyfile", false, "/", {}}, none, error)) << c.name;
        EXPECT_TRUE(error.ends_with(c.error)) << c.name << ": " << error;
    }
}

TEST(CaddyConfig, RootsOfTheJsonConfiguration) {
    const std::string dir = Fixture("caddy");
    ConfigFindings found;
    std::string error;
    // true selects the JSON reader; the line numbers in the roots are lines of caddy.json.
    ASSERT_TRUE(ReadCaddySetup({dir + "/caddy.json", true, "/", {}}, found, error)) << error;
    EXPECT_EQ(Described(found.roots, dir),
              (std::vector<std::string>{"/srv/json-vars <- caddy.json:11", "/srv/json-files <- caddy.json:12"}));
    EXPECT_EQ(found.hosts, (std::vector<std::string>{"json.example.com"}));

    TempDir tmp;
    WriteFile(tmp / "bad.json", "{\"apps\": [1, 2,]}");
    EXPECT_FALSE(ReadCaddySetup({tmp / "bad.json", true, "/", {}}, found, error));
    // The error has the form path: line N: message; the trailing comma in the array is the
    // unexpected character.
    EXPECT_EQ(error, tmp / "bad.json" + ": line 1: unexpected character");
}

TEST(JsonReader, ValuesEscapesAndLimits) {
    JsonValue v;
    std::string error;
    // The name a appears twice. Member returns the last one, an object, while items still holds
    // the first member's array.
    ASSERT_TRUE(ParseJson("{\"a\": [\"\\u00e9\\ud83d\\ude00\\n\", -1.5e3, true, null], \"a\": {}}", v, error)) << error;
    ASSERT_NE(v.Member("a"), nullptr);
    EXPECT_EQ(v.Member("a")->kind, JsonValue::Object);  // the last member of a name counts
    // The escapes, including a surrogate pair, must come out as the UTF-8 bytes written here.
    EXPECT_EQ(v.items[0].items[0].text, "\xc3\xa9\xf0\x9f\x98\x80\n");
    // Numbers keep their source text rather than being converted.
    EXPECT_EQ(v.items[0].items[1].text, "-1.5e3");

    // Each is refused in turn: a missing comma, a raw control character in a string and a missing
    // colon, then 200 nested arrays beyond the depth limit, text after the value and an unknown
    // escape.
    for (const std::string& bad : {std::string("[1 2]"), std::string("\"\x01\""), std::string("{\"a\" 1}"),
                                   std::string(200, '['), std::string("[] x"), std::string("\"\\q\"")}) {
        EXPECT_FALSE(ParseJson(bad, v, error)) << bad;
    }
}

TEST(XmlReader, TagsAttributesAndLines) {
    // The declaration, the DOCTYPE with its entity and the CDATA section produce no tags; Next
    // returns only elements.
    CXmlReader xml("<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x \"y\">]>\n<a k='1 &lt; 2' j=\"&#x41;\">\n<![CDATA[<b>]]><c/></a>");
    XmlTag tag;
    ASSERT_TRUE(xml.Next(tag));
    EXPECT_EQ(tag.name, "a");
    // Lines count from 1, and <a> starts on the third line.
    EXPECT_EQ(tag.line, 3);
    // Single-quoted values and both named and numeric references are decoded.
    EXPECT_EQ(tag.attributes["k"], "1 < 2");
    EXPECT_EQ(tag.attributes["j"], "A");
    ASSERT_TRUE(xml.Next(tag));
    EXPECT_EQ(tag.name, "c");
    EXPECT_EQ(tag.kind, XmlTag::Empty);
    ASSERT_TRUE(xml.Next(tag));
    EXPECT_EQ(tag.kind, XmlTag::End);
    // After the last tag Next returns false with an empty Error, which marks the end of input
    // rather than a failure.
    EXPECT_FALSE(xml.Next(tag));
    EXPECT_EQ(xml.Error(), "");
}
