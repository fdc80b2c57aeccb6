/*
  JSP shells by technique: commands run from request data, code loaded or evaluated from the
  request, file managers and uploaders, database consoles and dumpers, socket tunnels and
  reverse shells, and pages hidden behind encodings. Several traits together, never one call.

  scan 1: the page serves an intruder (cleaned by hand).
*/

rule jsp_command_from_request
{
    meta:
        description = "JSP page runs system commands and reads request parameters"
        scan = 1
    strings:
        $exec1 = /getRuntime\s*\(\s*\)\s*\.\s*exec\s*\(\s*[^"\s)]/ nocase
        $exec2 = /new\s+(java\.lang\.)?ProcessBuilder\s*\(\s*[^"\s)]/
        $exec3 = /(\.exec|ProcessBuilder)\s*\(\s*(new\s+String\s*\[\s*\]\s*\{\s*)?"(cmd(\.exe)?|\/bin\/(ba)?sh)"\s*,/
        $req1 = /request\s*\.\s*get(Parameter|Header|InputStream|Reader|QueryString)\s*\(/
        $req2 = /\.getParameter\s*\(/
    condition:
        any of ($exec*) and any of ($req*)
}

rule jsp_code_from_request
{
    meta:
        description = "JSP page evaluates or loads code taken from the request (script engines, JShell, class loaders)"
        scan = 1
    strings:
        $jshell = /JShell\s*\.\s*(builder|create)\s*\(/
        $engine = /getEngineBy(Name|Extension|MimeType)\s*\(/
        $define = /\bdefineClass\s*\(/
        $loader = /(URLClassLoader|ClassLoader\s*\(|extends\s+ClassLoader|getClassLoader\s*\(|newInstance\s*\()/
        $eval = /\.eval\s*\(/
        $req = /request\s*\.\s*get(Parameter|Header|InputStream|Reader)\s*\(|\.getParameter\s*\(/
        $class_b64 = "yv66vg" ascii
        $cipher = /Cipher\s*\.\s*getInstance\s*\(/
    condition:
        ($req and ($jshell or ($engine and $eval) or ($define and $loader))) or ($class_b64 and ($define or $loader)) or ($define and $cipher)
}

rule jsp_reflection_runtime
{
    meta:
        description = "JSP page reaches Runtime or ProcessBuilder through reflection"
        scan = 1
    strings:
        $forname = /Class\s*\.\s*forName\s*\(/
        $invoke = /\.invoke\s*\(/
        $method = /\.get(Declared)?Method\s*\(/
        $rt = /["']java\.lang\.(Runtime|ProcessBuilder)["']|["']getRuntime["']|["']exec["']/
        $req = /\.getParameter\s*\(|request\s*\.\s*getHeader\s*\(/
    condition:
        $forname and $invoke and $method and $rt and $req
}

rule jsp_file_manager
{
    meta:
        description = "JSP file manager: lists, writes and deletes files named by the request"
        scan = 1
    strings:
        $list = /\.listFiles\s*\(|\.list\s*\(\s*\)/
        $write = /new\s+(java\.io\.)?(FileOutputStream|FileWriter|RandomAccessFile|PrintWriter\s*\(\s*new\s+FileWriter)\s*\(/
        $read = /new\s+(java\.io\.)?(FileInputStream|FileReader)\s*\(/
        $del = /\.delete\s*\(\s*\)/
        $ren = /\.renameTo\s*\(/
        $req = /\.getParameter\s*\(/
    condition:
        $req and $list and $write and ($del or $ren) and $read
}

rule jsp_file_writer_request
{
    meta:
        description = "Small JSP page that writes request data into a file named by the request"
        scan = 1
    strings:
        $write = /new\s+(java\.io\.)?(FileOutputStream|FileWriter|RandomAccessFile|PrintWriter|BufferedWriter)\s*\(/
        $req = /\.getParameter\s*\(/
        $path = /getRealPath\s*\(|\.getParameter\s*\(\s*["'](path|f|file|filename|fname|url|dir)["']\s*\)/ nocase
        $put = /\.(write|print|println)\s*\(/
    condition:
        filesize < 8KB and $write and #req >= 2 and $path and $put
}

rule jsp_multipart_uploader
{
    meta:
        description = "Small JSP page that parses a multipart upload by hand and writes it into a file"
        scan = 1
    strings:
        $ct = /getContentType\s*\(|getHeader\s*\(\s*["']Content-Type["']/
        $multi = "multipart/form-data" ascii nocase
        $boundary = "boundary" ascii
        $in = /getInputStream\s*\(\s*\)/
        $write = /new\s+(java\.io\.)?(FileOutputStream|RandomAccessFile)\s*\(/
    condition:
        filesize < 40KB and $ct and $multi and $boundary and $in and $write
}

rule jsp_database_dumper
{
    meta:
        description = "JSP page that opens a database connection and dumps its tables to files or to the client"
        scan = 1
    strings:
        $conn = /DriverManager\s*\.\s*getConnection\s*\(/
        $forname = /Class\s*\.\s*forName\s*\(/
        $meta = /getMetaData\s*\(\s*\)/
        $query = /\.execute(Query|Update)?\s*\(/
        $dump1 = /new\s+(java\.io\.)?(FileOutputStream|FileWriter)\s*\(/
        $dump2 = /["']\s*(select\s+\*\s+from|show\s+tables|user_tab_comments|information_schema)/ nocase
        $req = /\.getParameter\s*\(/
    condition:
        $conn and $forname and $query and (($meta and $dump1 and $dump2) or ($req and $dump2 and $meta))
}

rule jsp_socket_tunnel
{
    meta:
        description = "JSP tunnel or reverse shell: opens sockets on the request's behalf or wires one to a command"
        scan = 1
    strings:
        $chan = /SocketChannel\s*\.\s*open\s*\(/
        $sock = /new\s+(java\.net\.)?Socket\s*\(/
        $hdr = /getHeader\s*\(\s*["']X-[A-Za-z-]{2,20}["']\s*\)/
        $param = /\.getParameter\s*\(/
        $cmd = /["'](cmd(\.exe)?|\/bin\/(ba)?sh)["']|getRuntime\s*\(\s*\)/
        $pipe = /getInputStream\s*\(\s*\)/
    condition:
        ($chan and ($hdr or $param)) or ($sock and $cmd and $pipe) or ($sock and $hdr and $pipe)
}

rule jsp_unicode_escaped_code
{
    meta:
        description = "JSP page whose code is written as unicode escapes"
        scan = 2
    strings:
        $esc = /(\\u00[0-7][0-9a-fA-F]){24}/
        $jsp = /<%[!@=]?/
    condition:
        $jsp and $esc
}

rule jsp_scripting_interpreter
{
    meta:
        description = "Java or JSP source embedding a script interpreter that runs typed commands"
        scan = 1
    strings:
        $interp = /\b(PythonInterpreter|GroovyShell|ScriptEngineManager|Interpreter)\b/
        $exec = /\.(exec|eval|evaluate|runsource)\s*\(/
        $shell = /class\s+\w*Shell\w*\s+/
    condition:
        filesize < 200KB and $interp and $exec and $shell
}
