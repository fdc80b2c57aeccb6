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
        // a shell prefix glued to a variable: exec("cmd.exe /c " + cmd)
        $exec4 = /getRuntime\s*\(\s*\)\s*\.\s*exec\s*\(\s*"[^"\n]{1,40}"\s*\+\s*\w/
        // a bare interactive shell whose input stream the page feeds
        $exec5 = /\.exec\s*\(\s*"(cmd(\.exe)?|\/bin\/(ba|z|k)?sh)"\s*\)/
        $req1 = /request\s*\.\s*get(Parameter|Header|InputStream|Reader|QueryString)\s*\(/
        $req2 = /\.getParameter\s*\(/
        // an expression-language line feeding a request parameter to a command
        $el = /\$\{[^}]{0,80}(getRuntime\s*\(\s*\)\s*\.\s*exec|ProcessBuilder)\s*\([^}]{0,60}\bparam(Values)?\s*(\.|\[)/
    condition:
        (any of ($exec*) and any of ($req*)) or $el
}

rule jsp_code_from_request
{
    meta:
        description = "JSP page evaluates or loads code taken from the request (script engines, JShell, class loaders)"
        scan = 1
    strings:
        $jshell = /JShell\s*\.\s*(builder|create)\s*\(/
        $engine = /getEngineBy(Name|Extension|MimeType)\s*\(/
        $define = /\bdefineClass\s*\(|getDeclaredMethod\s*\(\s*"defineClass"/
        $loader = /(URLClassLoader|ClassLoader\s*\(|extends\s+ClassLoader|get(Context)?ClassLoader\s*\(|newInstance\s*\()/
        $eval = /\.eval\s*\(\s*(request\s*\.\s*get|\w{1,30}\s*\.\s*getParameter\s*\(|new\s+String\s*\()/
        $req = /request\s*\.\s*get(Parameter|Header|InputStream|Reader)\s*\(|\.getParameter\s*\(/
        $class_b64 = "yv66vg" ascii
        // a whole compiled class kept as a base64 literal, ready for a loader elsewhere
        $class_literal = /=\s*"yv66vgAAA[A-Za-z0-9+\/]{1000}/
        $cipher = /Cipher\s*\.\s*getInstance\s*\(/
        $decode = /Base64|BASE64Decoder|decodeBuffer/
    condition:
        ($req and ($jshell or ($engine and $eval) or ($define and $loader and $decode))) or ($class_b64 and ($define or $loader)) or ($define and $cipher) or $class_literal
}

rule jsp_reflection_runtime
{
    meta:
        description = "JSP page reaches Runtime or ProcessBuilder through reflection, java.beans or hidden class names"
        scan = 1
    strings:
        $forname = /Class\s*\.\s*forName\s*\(/
        $invoke = /\.invoke\s*\(/
        $method = /\.get(Declared)?Method\s*\(/
        $rt = /["']java\.lang\.(Runtime|ProcessBuilder|ProcessImpl|UNIXProcess)["']|["']getRuntime["']|["']exec["']/
        // the class name hidden as base64 ("java.lang.Runtime", "java.lang.ProcessBuilder") or as
        // the character codes of "java.lang."
        $hidden1 = "amF2YS5sYW5nLlJ1bnRpbWU" ascii
        $hidden2 = "amF2YS5sYW5nLlByb2Nlc3NCdWlsZGVy" ascii
        $hidden3 = /106,\s*97,\s*118,\s*97,\s*46,\s*108,\s*97,\s*110,\s*103,\s*46/
        // java.beans calls a method named by a string on any object
        $beans = /new\s+(java\.beans\.)?(Expression|Statement)\s*\([^;]{0,80}"(exec|start|getRuntime)"/
        $req = /\.getParameter\s*\(|request\s*\.\s*getHeader\s*\(/
    condition:
        $req and (($forname and $invoke and $method and ($rt or any of ($hidden*))) or $beans)
}

rule jsp_file_manager
{
    meta:
        description = "JSP file manager: lists, writes and deletes files named by the request"
        scan = 1
    strings:
        // wide: pages saved as UTF-16 still compile
        $list = /\.listFiles\s*\(|\.list\s*\(\s*\)/ ascii wide
        $write = /new\s+(java\.io\.)?(FileOutputStream|FileWriter|RandomAccessFile|PrintWriter\s*\(\s*new\s+FileWriter)\s*\(/ ascii wide
        $read = /new\s+(java\.io\.)?(FileInputStream|FileReader)\s*\(/ ascii wide
        $del = /\.delete\s*\(\s*\)/ ascii wide
        $ren = /\.renameTo\s*\(/ ascii wide
        $req = /\.getParameter\s*\(/ ascii wide
    condition:
        $req and $list and $write and ($del or $ren) and $read
}

rule jsp_file_writer_request
{
    meta:
        description = "Small JSP page that writes request data into a file named by the request"
        scan = 1
    strings:
        $write = /new\s+(java\.(io|util\.logging)\.)?(FileOutputStream|FileWriter|RandomAccessFile|PrintWriter|BufferedWriter|FileHandler)\s*\(/
        $req = /\.getParameter\s*\(/
        $path = /getRealPath\s*\(|\.getParameter\s*\(\s*["'](path|f|file|filename|fname|url|dir)["']\s*\)/ nocase
        $put = /\.(write|print|println|info|warning|severe)\s*\(/
    condition:
        filesize < 8KB and $write and #req >= 2 and $path and $put
}

rule jsp_multipart_uploader
{
    meta:
        description = "Small JSP page that parses a multipart upload by hand and writes it into a file"
        scan = 1
    strings:
        $ct = /getContentType\s*\(|getHeader\s*\(\s*["']Content-Type["']|["']content-type["']\s*\.\s*equalsIgnoreCase/ nocase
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
        $catalog = /["']\s*select\s+[^"'\n]{1,40}\s+from\s+(all_tables|user_tables|information_schema\.tables|sysobjects)\b/ nocase
        $from_req = /\b(from|table_name\s*=\s*')\s*["']\s*\+\s*request\s*\.\s*getParameter\s*\(/ nocase
    condition:
        $conn and $forname and $query and (($meta and $dump1 and $dump2) or ($req and $dump2 and $meta) or ($catalog and $from_req))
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
        description = "JSP page whose code is written, wholly or in part, as unicode escapes"
        scan = 2
    strings:
        $esc = /(\\u00[0-7][0-9a-fA-F]){24}/
        $jsp = /<%[!@=]?/
        // escapes of plain letters glued to identifiers ("R\u0075ntime"): the compiler reads
        // them as the letters, nobody writes code that way by hand
        $glued = /[A-Za-z_.]\\u00[4-7][0-9a-fA-F]|\\u00[4-7][0-9a-fA-F][A-Za-z_.(]/
        $page = /<%@\s*page\b|<jsp:(scriptlet|declaration|directive)/
    condition:
        ($jsp and $esc) or ($page and #glued >= 6)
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

rule jsp_file_browser
{
    meta:
        description = "JSP page that lists any directory and sends any file the request names"
        scan = 1
    strings:
        $file_req = /new\s+(java\.io\.)?File\s*\(\s*request\s*\.\s*getParameter\s*\(/
        $list = /\.listFiles\s*\(\s*\)/
        $read = /new\s+(java\.io\.)?(FileInputStream|FileReader)\s*\(/
    condition:
        filesize < 200KB and $file_req and $list and $read
}

rule jsp_network_sweep
{
    meta:
        description = "JSP page that probes every address of a network range from many threads"
        scan = 1
    strings:
        $req = /request\s*\.\s*getParameter\s*\(/
        $conn = /\.openConnection\s*\(\s*\)|new\s+(java\.net\.)?Socket\s*\(/
        $thread = /new\s+Thread\s*\(/
        $sweep = /for\s*\(\s*int\s+\w{1,10}\s*=\s*[01]\s*;\s*\w{1,10}\s*<=?\s*25[456]\s*;[^)]{1,20}\)\s*\{[^}]{0,160}\+\s*\w{1,10}\s*(;|\+\s*")/
    condition:
        filesize < 200KB and $req and $conn and $thread and $sweep
}

rule jsp_memory_shell_injector
{
    meta:
        description = "JSP page that registers a filter, servlet, listener or valve at run time to serve requests"
        scan = 1
    strings:
        $ctx = "StandardContext" ascii
        $add1 = /\.addFilterDef\s*\(|\.addFilterMap(Before)?\s*\(/
        $add2 = /\.addServletMapping(Decoded)?\s*\(|\.addChild\s*\(/
        $add3 = /\.addApplicationEventListener\s*\(|getPipeline\s*\(\s*\)\s*\.\s*addValve\s*\(/
        $req = /\.getParameter\s*\(|\.getHeader\s*\(/
        $jsp = /<%[!@=]?/
    condition:
        // no page registers request handlers at run time: the added one is what serves the intruder
        filesize < 200KB and $jsp and $ctx and any of ($add*) and $req
}

rule jsp_ranged_table_dump
{
    meta:
        description = "JSP page dumping table rows in ranges the request chooses, over a database login written into it"
        scan = 1
    strings:
        $conn = /DriverManager\s*\.\s*getConnection\s*\(/
        $login = /\?user=\s*"\s*\+\s*\w{1,30}\s*\+\s*"\s*&password=\s*"\s*\+/
        $range = /\blimit\s*"\s*\+\s*\w{1,30}\s*\+\s*"\s*,\s*"\s*\+\s*\w{1,30}/ nocase
        $req_int = /Integer\s*\.\s*(valueOf|parseInt)\s*\(\s*request\s*\.\s*getParameter\s*\(/
        $clear = /\bout\s*\.\s*clear\s*\(\s*\)/
    condition:
        filesize < 64KB and $conn and $login and $range and $req_int and $clear
}

rule jsp_numbered_columns_dump
{
    meta:
        description = "JSP page printing every row of numbered placeholder columns over a database login written into it"
        scan = 1
    strings:
        $conn = /DriverManager\s*\.\s*getConnection\s*\(/
        $numbered = "select 1,2,3,4,5" nocase
        $loop = /while\s*\(\s*\w{1,20}\s*\.\s*next\s*\(\s*\)\s*\)/
        $cell = ".getString(4)"
    condition:
        filesize < 32KB and $conn and $numbered and $loop and $cell
}

rule jsp_session_directory_console
{
    meta:
        description = "JSP console keeping its working directory in the session and printing what a command helper makes of a request parameter"
        scan = 1
    strings:
        $start = /System\s*\.\s*getProperty\s*\(\s*"user\.dir"\s*\)/
        $keep = /setAttribute\s*\(\s*"\w{1,12}"\s*,\s*new\s+File\s*\([^)\n]{1,40}\)\s*\.\s*getCanonicalPath\s*\(/
        $req = /request\.getParameter\s*\(\s*"\w{1,12}"\s*\)/
        $call = /=\s*\w{0,16}(Cmd|Command)\s*\(\s*\w{1,20}\s*\)\s*;/
    condition:
        filesize < 512KB and $start and $keep and $req and $call
}
