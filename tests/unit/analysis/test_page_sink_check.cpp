// The request-to-sink check of server pages: request values followed through assignments into
// command, code and class-loading sinks in each language, the code blocks of each page kind, and
// the ordinary page code it must leave alone.
#include <gtest/gtest.h>

#include <string>

#include "analysis/page_sink_check.h"

namespace {

struct CodeCase {
    const char* name;
    PageLanguage language;
    std::string code;
    const char* sink;  // nullptr: nothing may be found
};

// Runs each row through FindRequestToSinkInCode and compares only the reported sink name. A row
// with a null sink passes only when nothing is found, and its failure message prints the statement
// of the unexpected finding. A row with a sink passes only when that exact name comes back.
void ExpectCases(const std::vector<CodeCase>& cases) {
    for (const auto& c : cases) {
        std::optional<RequestSinkFinding> found = FindRequestToSinkInCode(c.language, c.code);
        if (!c.sink) {
            // The ternary keeps the message from dereferencing an empty optional; the statement is
            // printed only when a finding exists although none was expected.
            EXPECT_FALSE(found) << c.name << ": " << (found ? found->statement : "");
            continue;
        }
        // ASSERT_TRUE guards the dereference below. A fatal failure inside this helper returns
        // from ExpectCases, not from the calling TEST. So the remaining rows of the same list are
        // skipped, while any later ExpectCases call in that TEST still runs.
        ASSERT_TRUE(found) << c.name;
        // The recorded statement text is not compared here; KindsByNameAndTheRecordedText checks
        // it once.
        EXPECT_EQ(found->sink, c.sink) << c.name;
    }
}

}  // namespace

// Each row carries request data to its sink along a different path: a plain variable, an
// assignment made in a while condition, an array initializer, a kept receiver object, a trimmed
// and appended string, and a statement nested in if and try blocks. The sink name names the kind
// of call, not the spelling. Both Runtime.getRuntime().exec(...) and r.exec(...) on a kept Runtime
// report "Runtime.exec". Both new ProcessBuilder(...).start() and pb.command(...) report
// "ProcessBuilder".
TEST(PageSinkCheck, JavaRequestValuesReachCommandsCodeAndClasses) {
    const PageLanguage J = PageLanguage::Java;
    ExpectCases({
        {"exec of a parameter variable", J, R"(String c = request.getParameter("c"); Process p = Runtime.getRuntime().exec(c);)",
         "Runtime.exec"},
        {"the body read line by line in a loop's test, as a stylesheet", J,
         "java.io.BufferedReader r = request.getReader(); String l, all = \"\";\n"
         "while ((l = r.readLine()) != null) { all += l; }\n"
         "TransformerFactory.newInstance().newTransformer(new StreamSource(new StringReader(all)));",
         "XSLT stylesheet"},
        {"array initializer through a kept Runtime", J,
         R"(String[] cmd = {"/bin/sh", "-c", request.getParameter("x")}; Runtime r = Runtime.getRuntime(); r.exec(cmd);)",
         "Runtime.exec"},
        {"header into a new ProcessBuilder", J,
         R"(String h = request.getHeader("X-Run"); new ProcessBuilder("cmd.exe", "/c", h).start();)", "ProcessBuilder"},
        {"command() of a kept builder", J,
         R"(ProcessBuilder pb = new ProcessBuilder(); pb.command("sh", "-c", request.getParameter("q")).start();)",
         "ProcessBuilder"},
        {"script engine eval", J,
         R"(ScriptEngine e = new ScriptEngineManager().getEngineByName("js"); String s = request.getParameter("s"); e.eval(s);)",
         "ScriptEngine.eval"},
        {"engine chain eval", J, R"(new ScriptEngineManager().getEngineByName("nashorn").eval(request.getParameter("s"));)",
         "ScriptEngine.eval"},
        {"decoded bytes into defineClass", J,
         "byte[] b = java.util.Base64.getDecoder().decode(request.getParameter(\"k\"));\n"
         "Class k = new Loader().defineClass(b, 0, b.length);",
         "defineClass"},
        {"trimmed and appended", J,
         "String c = request.getParameter(\"c\").trim();\nString line = \"cmd /c \";\nline += c;\n"
         "Runtime.getRuntime().exec(line);",
         "Runtime.exec"},
        {"statement inside a block", J, "if (request.getParameter(\"c\") != null) {\n  String c = request.getParameter(\"c\");\n"
                                        "  try { Runtime.getRuntime().exec(c); } catch (Exception e) {}\n}",
         "Runtime.exec"},
    });
}

// Each row differs from a positive case by one step that must break the path. The value is printed
// rather than passed, or the sink gets a literal. The value goes through a function whose body the
// code does not show, or it becomes a boolean. It is reassigned to a literal before use. The
// receiver of exec or eval is an object of unknown type, or the stream is the process's output.
// The text sits in a comment or a string literal.
TEST(PageSinkCheck, JavaPageCodeWithoutARequestToSinkPathStaysSilent) {
    const PageLanguage J = PageLanguage::Java;
    ExpectCases({
        {"parameter printed", J, R"(String name = request.getParameter("name"); out.println(name);)", nullptr},
        {"fixed command", J, R"(String u = request.getParameter("u"); Runtime.getRuntime().exec("uptime");)", nullptr},
        {"through an unknown function", J,
         R"(String c = sanitize(request.getParameter("c")); Runtime.getRuntime().exec(c);)", nullptr},
        {"tested, not passed", J,
         R"(boolean b = request.getParameter("c").equals("x"); Runtime.getRuntime().exec(String.valueOf(b));)", nullptr},
        {"overwritten before use", J,
         R"(String c = request.getParameter("c"); c = "ls"; Runtime.getRuntime().exec(c);)", nullptr},
        {"exec of an unknown object", J, R"(jobs.exec(request.getParameter("job"));)", nullptr},
        {"eval of an expression evaluator", J, R"(el.eval(request.getParameter("expr"));)", nullptr},
        {"process output stream is not the request", J,
         R"(Process p = Runtime.getRuntime().exec("ls"); InputStream in = p.getInputStream(); Runtime.getRuntime().exec(in.toString());)",
         nullptr},
        {"in a comment or a string", J,
         "// Runtime.getRuntime().exec(request.getParameter(\"c\"));\n"
         "out.println(\"Runtime.getRuntime().exec(request.getParameter(c))\");",
         nullptr},
    });
}

// In the WScript.Shell rows, calling Exec or Run on an object created from that ProgID reports
// "WScript.Shell". This holds whether the object is kept with Set or called in one chain. An
// underscore continuation joins two lines into one statement, and colons split one line into
// several. A ServerVariables name with the HTTP_ prefix counts as request data. The last two rows
// use PageLanguage::VbNet, where Shell and Process.Start are the sinks.
TEST(PageSinkCheck, BasicRequestValuesReachExecuteEvalAndTheShell) {
    const PageLanguage V = PageLanguage::VbScript;
    ExpectCases({
        {"Execute of a variable", V, "x = Request(\"x\")\nExecute x", "Execute"},
        {"ExecuteGlobal in a one-line If", V, "If Request(\"a\") <> \"\" Then ExecuteGlobal(Request(\"a\"))", "ExecuteGlobal"},
        {"Eval in an expression", V, "v = Eval(Request.QueryString(\"e\"))", "Eval"},
        {"Exec of a kept shell object", V,
         "Set sh = Server.CreateObject(\"WScript.Shell\")\nc = Trim(Request.Form(\"c\"))\nSet o = sh.Exec(\"cmd /c \" & c)",
         "WScript.Shell"},
        {"Run on a fresh shell object", V, "CreateObject(\"WScript.Shell\").Run Request(\"c\"), 0, False", "WScript.Shell"},
        {"continued line", V, "c = \"x \" & _\n  Request.Form(\"c\")\nExecute c", "Execute"},
        {"statements after colons", V, "Dim c : c = Request(\"c\") : Execute(c)", "Execute"},
        {"request header passed on by the server", V, "h = Request.ServerVariables(\"HTTP_X_CODE\")\nExecute h", "Execute"},
        {"VB.NET Shell", PageLanguage::VbNet, "Dim c As String = Request(\"c\")\nShell(c)", "Shell"},
        {"VB.NET Process.Start", PageLanguage::VbNet,
         "Dim c As String = Request.Form(\"c\")\nProcess.Start(\"cmd.exe\", \"/c \" & c)", "Process.Start"},
    });
}

// Execute and Open called as methods of other objects (a connection, a recordset) are not the
// Execute statement. Apostrophe and REM comments and string literals are skipped. REMOTE_ADDR is a
// server variable, not request data. Run on an object of another ProgID is not a shell. The last
// row requires no finding when x is compared in an If whose Then branch assigns it a literal
// before Execute.
TEST(PageSinkCheck, BasicPageCodeWithoutARequestToSinkPathStaysSilent) {
    const PageLanguage V = PageLanguage::VbScript;
    ExpectCases({
        {"database Execute", V, "conn.Execute(\"select * from t where id=\" & Request(\"id\"))", nullptr},
        {"recordset opened", V, "rs.Open Request(\"sql\"), conn", nullptr},
        {"written out", V, "x = Request(\"a\")\nResponse.Write x", nullptr},
        {"comment", V, "' Execute Request(\"x\")\nREM Execute Request(\"y\")", nullptr},
        {"string", V, "Response.Write \"Execute Request(x)\"", nullptr},
        {"server's own variable", V, "ip = Request.ServerVariables(\"REMOTE_ADDR\")\nExecute ip", nullptr},
        {"Run of another object", V, "Set job = Server.CreateObject(\"Site.Jobs\")\njob.Run Request(\"job\")", nullptr},
        {"compared in an If", V, "x = Request(\"x\")\nIf x = \"go\" Then x = \"\"\nExecute x", nullptr},
    });
}

// Setting StartInfo.FileName or StartInfo.Arguments and then calling Start() reports
// "Process.Start". So does a kept ProcessStartInfo, or one filled by an object initializer, passed
// to Process.Start. Base64-decoded request bytes reaching Assembly.Load report "Assembly.Load"
// even though a call is chained after it. The JScript rows cover eval with a second argument and a
// shell made with ActiveXObject.
TEST(PageSinkCheck, CSharpAndJScriptRequestValuesReachProcessesAssembliesAndEval) {
    const PageLanguage C = PageLanguage::CSharp;
    ExpectCases({
        {"Process.Start arguments", C, R"(string c = Request["c"]; Process.Start("cmd.exe", "/c " + c);)", "Process.Start"},
        {"StartInfo properties", C,
         R"(var p = new Process(); p.StartInfo.FileName = "cmd.exe"; p.StartInfo.Arguments = "/c " + Request.Form["c"]; p.Start();)",
         "Process.Start"},
        {"kept ProcessStartInfo", C,
         R"(string h = Request.Headers["X-Cmd"]; ProcessStartInfo psi = new ProcessStartInfo(); psi.FileName = h; Process.Start(psi);)",
         "Process.Start"},
        {"ProcessStartInfo initializer", C,
         R"(var si = new ProcessStartInfo { FileName = "cmd.exe", Arguments = "/c " + Request.QueryString["q"] }; Process.Start(si);)",
         "Process.Start"},
        {"decoded assembly", C,
         R"(byte[] a = Convert.FromBase64String(Request.Form["d"]); Assembly.Load(a).CreateInstance("X");)", "Assembly.Load"},
        {"JScript.NET eval", PageLanguage::JScript, R"(eval(Request.Item["z"], "unsafe");)", "eval"},
        {"classic JScript shell", PageLanguage::JScript,
         R"(var sh = new ActiveXObject("WScript.Shell"); var c = Request.Form("c") + ""; sh.Run("cmd /c " + c, 0, true);)",
         "WScript.Shell"},
    });
    // Negative cases for the same languages. Path.GetFileName ends the path as an unknown function
    // would. Request data reduced to its Length passes a number, not the data. A FileName
    // assignment counts only on a start-info object. The last row stops inside an unclosed
    // initializer and parenthesis, and it must give no finding.
    ExpectCases({
        {"written out", C, R"(Response.Write(Request["q"]);)", nullptr},
        {"fixed process", C, R"(string q = Request["q"]; Process.Start("notepad.exe");)", nullptr},
        {"through an unknown function", C, R"(string f = Path.GetFileName(Request["f"]); Process.Start(f);)", nullptr},
        {"length only", C, R"(int n = Request.Form["d"].Length; Assembly.Load(new byte[n]);)", nullptr},
        {"FileName of another object", C, R"(upload.FileName = Request.Form["name"];)", nullptr},
        {"initializer cut short by the end of the code", C, "var si = new ProcessStartInfo { Arguments = (args", nullptr},
    });
}

// FindPageRequestToSink first takes the server code blocks out of a whole page, then reads them in
// the language the page kind and its directives select. In the first JSP row, c is assigned in one
// scriptlet and used in a later one with markup between. The finding shows that all blocks of a
// page are read as one body of code. JSP <%-- --%> comments are dropped even when they contain a
// scriptlet. In ASP, a Language directive switches to JScript. A script element counts as server
// code only with runat="server".
TEST(PageSinkCheck, PagesAreReadBlockByBlockInTheirDeclaredLanguages) {
    struct PageCase {
        const char* name;
        PageKind kind;
        std::string page;
        const char* sink;
    } cases[] = {
        {"JSP scriptlets around markup", PageKind::Jsp,
         "<%@ page import=\"java.io.*\" %>\n<% String c = request.getParameter(\"c\"); %>\n<html><body><pre>\n"
         "<% if (c != null) { Process p = Runtime.getRuntime().exec(c); } %>\n</pre></body></html>",
         "Runtime.exec"},
        {"JSP comment", PageKind::Jsp, "<%-- <% Runtime.getRuntime().exec(request.getParameter(\"c\")); %> --%>", nullptr},
        {"JSP XML scriptlet", PageKind::Jsp,
         "<jsp:root><jsp:scriptlet><![CDATA[ Runtime.getRuntime().exec(request.getParameter(\"c\")); ]]></jsp:scriptlet></jsp:root>",
         "Runtime.exec"},
        {"ASP page in JScript", PageKind::ClassicAsp, "<%@ Language=\"JScript\" %><% eval(Request(\"x\")) %>", "eval"},
        {"ASP server script block", PageKind::ClassicAsp,
         "<html><script language=\"VBScript\" runat=\"server\">\nExecute Request.Form(\"x\")\n</script></html>", "Execute"},
        {"client script is not server code", PageKind::ClassicAsp,
         "<html><script language=\"VBScript\">\nExecute Request.Form(\"x\")\n</script></html>", nullptr},
        {"ASP.NET handler body", PageKind::AspNet,
         "<%@ WebHandler Language=\"C#\" Class=\"H\" %>\nusing System;\npublic class H : IHttpHandler {\n"
         "  public void ProcessRequest(HttpContext ctx) { System.Diagnostics.Process.Start(ctx.Request[\"c\"]); }\n"
         "  public bool IsReusable { get { return false; } }\n}",
         "Process.Start"},
        {"ASP.NET page in VB", PageKind::AspNet,
         "<%@ Page Language=\"VB\" %>\n<script runat=\"server\">\nSub Page_Load()\n  Dim c As String = Request.Form(\"c\")\n"
         "  Process.Start(\"cmd.exe\", \"/c \" & c)\nEnd Sub\n</script>",
         "Process.Start"},
        {"ordinary ASP.NET page", PageKind::AspNet,
         "<%@ Page Language=\"C#\" %>\n<script runat=\"server\">\nvoid Page_Load() { label.Text = Server.HtmlEncode(Request[\"q\"]); }\n"
         "</script>\n<asp:Label id=\"label\" runat=\"server\" />",
         nullptr},
    };
    // The same checks as ExpectCases, applied to whole pages.
    for (const auto& c : cases) {
        std::optional<RequestSinkFinding> found = FindPageRequestToSink(c.kind, c.page);
        if (!c.sink) {
            EXPECT_FALSE(found) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->sink, c.sink) << c.name;
    }
}

TEST(PageSinkCheck, KindsByNameAndTheRecordedText) {
    struct NameCase {
        const char* path;
        PageKind kind;
    } names[] = {
        {"/srv/www/a.jsp", PageKind::Jsp},         {"/srv/www/a.JSPX", PageKind::Jsp},
        {"/srv/www/a.asp", PageKind::ClassicAsp}, {"/srv/www/a.cer", PageKind::ClassicAsp},
        {"/srv/www/a.aspx", PageKind::AspNet},    {"/srv/www/a.ashx", PageKind::AspNet},
        {"/srv/www/a.asmx", PageKind::AspNet},    {"/srv/www/a.php", PageKind::None},
        {"/srv/w.asp/readme", PageKind::None},     {"/srv/www/aspx", PageKind::None},
        {"/srv/www/Web.Config", PageKind::ClassicAsp}, {"/srv/www/app.config", PageKind::None},
    };
    for (const auto& n : names) EXPECT_EQ(PageKindOfName(n.path), n.kind) << n.path;

    // The runs of spaces in the page are collapsed in the recorded statement. The statement kept
    // is the one holding the sink, not the assignment that brought the request value in.
    std::optional<RequestSinkFinding> found =
        FindPageRequestToSink(PageKind::ClassicAsp, "<%\nx   =   Request(\"x\")\nExecute    x   %>");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->statement, "Execute x");
    // The description joins a phrase for the page kind with the sink name.
    EXPECT_EQ(PageRequestSinkDescription(PageKind::ClassicAsp, *found), "ASP page passes request data to Execute");
}

// The page's own functions: a parameter that reaches a sink inside makes the call a sink, and a
// function that hands a parameter back passes the request data on; others end it.
TEST(PageSinkCheck, PageFunctionsCarryRequestDataIntoSinks) {
    // Calls to functions defined in the page are followed into their bodies. A helper can be
    // defined after its use, and it can pass its parameter on to a second helper before the sink.
    // A function that returns a value built from its parameter, as conv does, carries the request
    // data back to the caller. A Basic Sub called without parentheses is followed too, and so is a
    // Function returning through assignment to its own name. The C# helper is named Shell, but in
    // C# the reported sink is the Process.Start inside it.
    const PageLanguage J = PageLanguage::Java;
    const PageLanguage V = PageLanguage::VbScript;
    ExpectCases({
        {"Java helper running its parameter", J,
         "String run(String line) throws Exception {\n  Process p = Runtime.getRuntime().exec(line);\n  return \"\";\n}\n"
         "String c = request.getParameter(\"c\");\nout.print(run(c));",
         "Runtime.exec"},
        {"helper defined after its use", J,
         "out.print(run(request.getParameter(\"c\")));\n"
         "String run(String line) throws Exception { return go(line); }\n"
         "String go(String x) throws Exception { Runtime.getRuntime().exec(x); return \"\"; }",
         "Runtime.exec"},
        {"Java converter handing its argument back", J,
         "String conv(String s, String cs) throws Exception { return new String(s.getBytes(\"ISO-8859-1\"), cs); }\n"
         "String c = conv(request.getParameter(\"c\"), \"UTF-8\");\nRuntime.getRuntime().exec(c);",
         "Runtime.exec"},
        {"Basic Sub called as a statement", V,
         "Sub RunIt(ByVal what)\n  Set sh = CreateObject(\"WScript.Shell\")\n  sh.Run what\nEnd Sub\nRunIt Request(\"c\")",
         "WScript.Shell"},
        {"Basic Function returning through its name", V,
         "Function Unpack(s)\n  Unpack = Replace(s, \"~\", vbCrLf)\nEnd Function\nExecute Unpack(Request.Form(\"c\"))",
         "Execute"},
        {"C# helper", PageLanguage::CSharp,
         "string Shell(string args) { Process.Start(\"cmd.exe\", args); return \"\"; }\nvoid Page_Load() { Shell(Request[\"a\"]); }",
         "Process.Start"},
    });
    // The first helper returns its parameter, but its own exec gets a literal, and the returned
    // value is only printed. clean hands back a literal, which ends the path. In the Basic row,
    // the request data goes to the label parameter, and only the what parameter reaches Run.
    ExpectCases({
        {"helper with a fixed command", J,
         "String run(String line) throws Exception { Runtime.getRuntime().exec(\"uptime\"); return line; }\n"
         "out.print(run(request.getParameter(\"c\")));",
         nullptr},
        {"helper returning something else", J,
         "String clean(String s) { return \"ls\"; }\nRuntime.getRuntime().exec(clean(request.getParameter(\"c\")));", nullptr},
        {"request data in another parameter", V,
         "Sub RunIt(ByVal what, ByVal label)\n  CreateObject(\"WScript.Shell\").Run what\nEnd Sub\nRunIt \"dir\", Request(\"label\")",
         nullptr},
    });
}

// Pages built to exhaust the reader: calls of a page function nested a hundred thousand deep
// (each level read inside the one around it) and a statement of a hundred thousand Executes, each
// reading the rest. Both end; beyond the nesting bound a value is no longer followed.
TEST(PageSinkCheck, HostilePagesEnd) {
    // The page defines f returning its argument and wraps the request value in 100000 nested calls
    // of f inside exec. Within the nesting bound, every level would pass the value on. The
    // expected empty result shows the value stops being followed past the bound instead of the
    // reader descending every level.
    std::string nested = "String f(String a) { return a; }\nRuntime.getRuntime().exec(";
    for (int i = 0; i < 100000; ++i) nested += "f(";
    nested += "request.getParameter(\"c\")";
    nested += std::string(100000, ')') + ");";
    EXPECT_FALSE(FindRequestToSinkInCode(PageLanguage::Java, nested));

    // The page's single statement is "Execute Execute ... Execute x" with 100000 Executes. x is
    // never assigned from the request, so the only requirement is that the call returns, with no
    // finding.
    std::string executes;
    for (int i = 0; i < 100000; ++i) executes += "Execute ";
    executes += "x";
    EXPECT_FALSE(FindRequestToSinkInCode(PageLanguage::VbScript, executes));
}

// File-system text streams, code decoded by the page's own function and FTP commands sent from a
// page. The first two are things some applications do too, so their findings are listed for
// review rather than confirmed.
TEST(PageSinkCheck, TextStreamsSelfDecodedCodeAndFtpCommands) {
    // Dec loops over its argument and appends, for each character, the one whose code is one
    // lower. It is the page's own decoder for the self-decoding rows. The literal named hidden is
    // 300 characters of one letter.
    const PageLanguage V = PageLanguage::VbScript;
    const std::string hidden(300, 'q');
    const std::string decoder =
        "Function Dec(s)\nFor i = 1 To Len(s)\nDec = Dec & Chr(Asc(Mid(s, i, 1)) - 1)\nNext\nEnd Function\n";
    // The first two rows need a path named from the request and request data written through a
    // text stream. In the second row, OpenTextFile is given mode 8 with create set to true.
    // Opening with no mode (reading), a fixed ".js" extension and a fixed "config.asp" path give
    // nothing. When a file write and an Execute both occur, Execute is reported although it comes
    // last. Executing Dec of the 300-character literal is reported, while Dec of its first 60
    // characters is not. A function returning its argument unchanged does not count as decoding.
    ExpectCases({
        {"request text into a file the request names", V,
         "Set fs = CreateObject(\"Scripting.FileSystemObject\")\n"
         "Set f = fs.CreateTextFile(Server.MapPath(Request(\"p\")), True)\nf.Write Request(\"d\")",
         "FileSystemObject file write"},
        {"the same in one chain, appending", V,
         "fs.OpenTextFile(Request.Form(\"p\") & \".asp\", 8, True).WriteLine Request.Form(\"d\")",
         "FileSystemObject file write"},
        {"an FTP SITE EXEC of request data sent to a local server", V,
         "c = Request(\"c\")\nx.Send \"USER a\" & vbCrLf & \"SITE EXEC \" & c & vbCrLf", "FTP SITE EXEC"},
        {"a getter of the page reading the request itself", PageLanguage::JScript,
         "function q() { return String(Request.Form('q')); }\neval(q());", "eval"},
        {"the evaluator handed back by a page function and called", PageLanguage::JScript,
         "function pick(x) { if (x) { return Request('c') + ''; } else { return eval; } }\npick()(pick(1));", "eval"},
        {"the same function's result only printed", PageLanguage::JScript,
         "function pick(x) { if (x) { return Request('c') + ''; } else { return eval; } }\nResponse.Write(pick(1));", nullptr},
        {"a shell's sink after a file manager's is the one reported", V,
         "Set f = fs.CreateTextFile(Request(\"p\"))\nf.Write Request(\"d\")\nExecute Request(\"c\")", "Execute"},
        {"opened for reading", V, "Set f = fs.OpenTextFile(Request(\"p\"))\nf.Write Request(\"d\")", nullptr},
        {"a fixed data extension", V,
         "Set f = fs.CreateTextFile(Server.MapPath(\"ad/\" & Request(\"n\") & \".js\"))\nf.Write Request(\"d\")", nullptr},
        {"a settings page the application rewrites", V,
         "Set f = fs.CreateTextFile(Server.MapPath(\"config.asp\"))\nf.WriteLine \"title=\" & Request(\"t\")", nullptr},
        {"long text decoded and executed", V, "x = \"" + hidden + "\"\nExecute Dec(x)\n" + decoder,
         "Execute of code the page decodes itself"},
        {"short message decoded and executed", V, "Execute(Dec(\"" + hidden.substr(0, 60) + "\"))\n" + decoder, nullptr},
        {"long text through a function that picks nothing", V,
         "Execute Keep(\"" + hidden + "\")\nFunction Keep(s)\nKeep = s\nEnd Function", nullptr},
    });
    // PageSinkIsDualUse is given an empty statement here, and its result depends on the sink name
    // alone. The two dual-use names are exactly the ones the rows above report for file writes and
    // self-decoded code.
    for (const char* sink : {"FileSystemObject file write", "Execute of code the page decodes itself"})
        EXPECT_TRUE(PageSinkIsDualUse(RequestSinkFinding{sink, ""})) << sink;
    for (const char* sink : {"Execute", "FTP SITE EXEC"}) EXPECT_FALSE(PageSinkIsDualUse(RequestSinkFinding{sink, ""})) << sink;
}

// A JSP document is XML: its scriptlets reach the compiler with character and entity references
// resolved, while a CDATA section is taken as it stands.
TEST(PageSinkCheck, JspDocumentScriptletsAreReadAsXmlText) {
    // The root element and scriptlet wrapper make the text a JSP document, so the scriptlet body
    // is XML character data.
    const std::string head = "<jsp:root xmlns:jsp=\"http://java.sun.com/JSP/Page\" version=\"2.0\"><jsp:scriptlet>";
    const std::string tail = "</jsp:scriptlet></jsp:root>";
    // "Runtime.getRuntime().exec(request.getParameter(\"c\"));" with its first words as references.
    const std::string referenced = "&#x52;&#x75;&#110;time.getRuntime().exec(request.getParameter(&quot;c&quot;));";
    // The finding shows that numeric character references and the &quot; entity are resolved
    // before the Java code is read.
    std::optional<RequestSinkFinding> found = FindPageRequestToSink(PageKind::Jsp, head + referenced + tail);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sink, "Runtime.exec");
    // The CDATA section keeps "&lt;" as it stands, and plain text after it inside the same
    // scriptlet is still read, so the statement that follows is found.
    EXPECT_TRUE(FindPageRequestToSink(
        PageKind::Jsp, head + "<![CDATA[if (a &lt; b) {}]]> Runtime.getRuntime().exec(request.getParameter(\"c\"));" + tail));
}
