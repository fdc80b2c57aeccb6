// Which files the fast pass leaves to the hash filter alone.
#include <gtest/gtest.h>

#include <string>

#include "engine/inert_data.h"

namespace {
// path supplies the extension that decides whether the content is looked at at all; inert true
// means the rules skip the file and only the hash lists apply.
struct Case {
    const char* path;
    std::string content;
    bool inert;
};

// A data extension alone is not enough. Any opening of server code, even after a UTF-8 byte order
// mark or inside a JSON value, makes the file non-inert, while a lone < at the end opens nothing.
// A name whose last extension is not a data one, or a name with no extension after its leading
// dot, is always read.
TEST(InertData, OnlyDataFilesWithNoOpeningOfServerCode) {
    const Case cases[] = {
        {"/w/i18n/en.json", R"({"msg": "eval(base64_decode( is <b>bold</b>"})", true},
        {"/w/skin/MAIN.CSS", "body { color: red } /* system($_GET */", true},
        {"/w/img/logo.png", std::string("\x89PNG\r\n\x1a\n<\x01\x02", 11), true},
        {"/w/a.min.js.map", "{\"sources\": [\"a.js\"]}", true},
        {"/w/empty.json", "", true},
        // Code a server could run, whatever the extension.
        {"/w/i18n/en.json", "{\"a\": \"<?php system($_GET['c']); ?>\"}", false},
        {"/w/img/logo.gif", "GIF89a<?=`$_GET[c]`?>", false},
        {"/w/x.css", "<% Response.Write(1) %>", false},
        {"/w/x.css", "<SCRIPT runat=server language=php>", false},
        {"/w/x.json", "<jsp:scriptlet>x</jsp:scriptlet>", false},
        {"/w/x.json", "<CFEXECUTE name=\"cmd\">", false},
        {"/w/x.json", "<!--#exec cmd=\"id\" -->", false},
        {"/w/x.json", "#!/usr/bin/perl\nprint 1;", false},
        {"/w/x.json", "\xEF\xBB\xBF#!/bin/sh\nid", false},
        {"/w/x.json", "text ending in <", true},
        // Not a data extension: always read by the rules.
        {"/w/page.php", "no code at all", false},
        {"/w/readme.txt", "plain", false},
        {"/w/shell.php.json.php", "plain", false},
        {"/w/.json", "hidden file, no extension", false},
        {"/w/json", "no dot", false},
        {"/w/jsonx", "no dot", false},
    };
    // The content goes in with its size, so binary bytes such as the PNG header are checked as
    // given rather than as a C string.
    for (const Case& c : cases)
        EXPECT_EQ(IsInertData(c.path, c.content.data(), c.content.size()), c.inert) << c.path << ": " << c.content;
}
}  // namespace
