/*
  Classic ASP shells by technique: request data executed as script, command shells through
  WScript.Shell or Shell.Application, file managers and uploaders over the file system object
  and ADODB streams, database consoles, and script hidden behind character arithmetic.

  scan 1: the page serves an intruder (cleaned by hand).
*/

rule asp_request_executed
{
    meta:
        description = "ASP page executes script taken from the request (Execute, ExecuteGlobal, Eval)"
        scan = 1
    strings:
        $vb = /[^.\w](Execute|ExecuteGlobal|Eval)\s*\(?\s*(\w{1,20}\s*\(\s*){0,3}Request\s*(\.\s*(Form|QueryString|Item|Cookies|ServerVariables))?\s*\(/ nocase
        $session = /[^.\w](Execute|ExecuteGlobal|Eval)\s*\(?\s*Session\s*\(/ nocase
        $req_any = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $js = /\beval\s*\([^;)\n]{0,80}Request\s*(\.\s*(Form|QueryString|Item))?\s*[\(\[]/ nocase
        $unsafe = /\beval\s*\([^;]{0,120}["']unsafe["']/ nocase
        $aspx = /<%@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice|[Cc][Oo][Nn][Tt]rol)\b/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
    condition:
        $asp and not $php and not $aspx and ($vb or $js or $unsafe or ($session and $req_any))
}

rule asp_command_shell
{
    meta:
        description = "ASP page running system commands through WScript.Shell or Shell.Application"
        scan = 1
    strings:
        $ws = /["']\s*WScript\.Shell\s*["']/ nocase
        $sa = /["']\s*Shell\.Application\s*["']/ nocase
        $wsclsid = "72C24DD5-D70A-438B-8A42-98424B88AFB8" nocase
        $saclsid = "13709620-C279-11CE-A49E-444553540000" nocase
        $run = /\.(Exec|Run|ShellExecute)\b[ \t]*(\([ \t]*[\w"&(]|[ \t][\w"&(])/ nocase
        $cmd = /cmd(\.exe)?\s*\/c/ nocase
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $stream = "ADODB.Stream" nocase
    condition:
        ($ws or $sa or $wsclsid or $saclsid) and $run and ($req or $cmd or $stream)
}


rule asp_file_browser
{
    meta:
        description = "ASP page reading and listing any drive or folder the request names"
        scan = 1
    strings:
        $fso = /Scripting\.FileSystemObject|0D43FE01-F093-11CF-8940-00A0C9054228/ nocase
        $list = /\.(SubFolders|GetFolder|Drives)\b/ nocase
        $read = /\.(OpenTextFile|ReadAll)\b/ nocase
        $drive = /=\s*["'][a-zA-Z]:\\["']/
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
    condition:
        filesize < 64KB and $fso and $list and $read and $drive and $req
}


rule asp_database_console
{
    meta:
        description = "ASP database console: connection string and SQL both taken from the request"
        scan = 1
    strings:
        $conn = "ADODB.Connection" nocase
        $open = /\.Open\s*\(?\s*(\w{1,20}\s*\(\s*)?Request/ nocase
        $exec = /\.Execute\s*\(\s*(\w{1,20}\s*\(\s*)?Request/ nocase
        $provider = /Provider\s*=\s*(Microsoft\.Jet|SQLOLEDB|MSDASQL)/ nocase
    condition:
        $conn and ($open or $exec) and ($provider or ($open and $exec))
}

rule asp_hidden_execute
{
    meta:
        description = "ASP page executes script it decodes at run time (character arithmetic, reversal, replacement)"
        scan = 2
    strings:
        $exec_call = /[^.\w](Execute|ExecuteGlobal|Eval)\s*\(?\s*\w{1,30}\s*\(\s*["'\w]/ nocase
        $exec_var = /[^.\w](Execute|ExecuteGlobal)\s*\(?\s*\w{1,30}\s*\)?[ \t]*(\r?\n|:|%>)/ nocase
        $unescape = /[^.\w](Execute|ExecuteGlobal|Eval)\s*\(?\s*unescape\s*\(/ nocase
        $mid = /\bMid\s*\(/ nocase
        $asc = /\bAsc[WB]?\s*\(/ nocase
        $chr = /Chr[WB]?\s*\(\s*(\w{1,20}\s*\(\s*)?\w{1,20}\s*(\(\s*\w{1,10}\s*\))?\s*[-+*\\\/x]/ nocase
        $rev = /StrReverse\s*\(/ nocase
        $hex = /Chr[WB]?\s*\(\s*["']&H["']\s*&/ nocase
        $split = /Split\s*\(\s*\w{1,20}\s*,\s*["'][^"']{1,3}["']\s*\)/ nocase
        $xor = /\bXor\b/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
    condition:
        $asp and not $php and ($unescape or (filesize < 64KB and ($exec_call or $exec_var) and ($chr or $rev or $hex) and ($split or $rev or $xor or $hex or ($mid and $asc))))
}

rule asp_jscript_runtime_eval
{
    meta:
        description = "ASP page in JScript hiding its eval call or the request behind string pieces"
        scan = 2
    strings:
        $lang = /Language\s*=\s*["']?JScript/ nocase
        $pieces1 = "\"e\"+\"v\"" ascii
        $pieces2 = "\"R\"+\"e\"" ascii
        $pieces3 = "\"ev\"+\"al" ascii
        $eval = /\beval\s*[\(\/]/
    condition:
        $lang and any of ($pieces*) and $eval
}



rule asp_request_bytes_executed
{
    meta:
        description = "ASP loader running request bytes as script after decrypting them"
        scan = 1
    strings:
        $read = /Request\s*\.\s*BinaryRead\s*\(/ nocase
        $exec = /[^.\w](Execute|ExecuteGlobal|Eval)\s*[( \t]\s*\w{1,30}\s*\)?[ \t]*(\r?\n|:|%>)/ nocase
        $xor = /\bXor\b/ nocase
        $chr = /Chr[WB]?\s*\(\s*Asc[WB]?\s*\(/ nocase
    condition:
        filesize < 64KB and $read and $exec and ($xor or $chr)
}

rule asp_fetched_code_executed
{
    meta:
        description = "ASP page downloading script from another server and executing it"
        scan = 1
    strings:
        $http = /(Microsoft|MSXML2)\.(XMLHTTP|ServerXMLHTTP)|WinHttp\.WinHttpRequest/ nocase
        $exec = /[^.\w](Execute|ExecuteGlobal)\s*[( \t]\s*\w{1,30}\s*\)?[ \t]*(\r?\n|:|%>)/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
    condition:
        filesize < 64KB and $asp and $http and $exec
}

rule asp_remote_file_dropper
{
    meta:
        description = "ASP page downloading a file from another server and saving it as a server page"
        scan = 1
    strings:
        $http = /(Microsoft|MSXML2)\.(XMLHTTP|ServerXMLHTTP)|WinHttp\.WinHttpRequest/ nocase
        $stream = "ADODB.Stream" nocase
        $body = /\.Write\s*\(?\s*\w{1,20}\.responseBody/ nocase
        $save = /\.SaveToFile\s*\(?\s*[^\r\n]{0,200}\.(asp|aspx|asa|cer|cdx|php|jsp)\b/ nocase
    condition:
        filesize < 16KB and $http and $stream and $body and $save
}

rule asp_utf7_code
{
    meta:
        description = "ASP page declaring the UTF-7 code page to hide its script in UTF-7 runs"
        scan = 1
    strings:
        $cp = /<%@[^%]{0,60}codepage\s*=\s*"?65000/ nocase
        $run = /\+A[A-Za-z0-9+\/]{24}/
    condition:
        $cp and $run
}

rule asp_script_control_host
{
    meta:
        description = "ASP page handing its request object to a script control and executing statements in it"
        scan = 1
    strings:
        $add = /\.AddObject\s*\(?\s*["\w]/ nocase
        $exec = /\.(ExecuteStatement|Eval)\s*\(/ nocase
        $lang = /\.Language\s*=/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
    condition:
        filesize < 64KB and $asp and $add and $exec and $lang
}

rule asp_jscript_eval_alias
{
    meta:
        description = "Server-side JScript calling eval in disguise: two-argument form or eval kept in a variable"
        scan = 1
    strings:
        $server = /runat\s*=\s*["']?server|<%/ nocase
        $two = /[^.\w]eval\s*\(\s*\w{1,30}(\.\w{1,20})?\s*,\s*\w{1,30}\s*\)/
        $alias = /[:=]\s*eval\s*[,;}\]]/
        $req = /Request\s*(\.\s*(Form|QueryString|Item))?\s*[\(\[]/ nocase
        $lang = /Language\s*=\s*["']?J(ava)?Script|String\s*\(\s*Request/ nocase
    condition:
        filesize < 64KB and $server and $lang and ($two or ($alias and $req))
}

rule asp_session_cached_code
{
    meta:
        description = "ASP page decoding script once, keeping it in the session and executing it from there"
        scan = 1
    strings:
        $exec_session = /[^.\w](Execute|ExecuteGlobal|Eval)\s*\(?\s*Session\s*\(/ nocase
        $store = /Session\s*\(\s*"\w{1,30}"\s*\)\s*=\s*\w{1,30}\s*\(\s*\w{1,30}\s*\)/ nocase
        $load = /\w{1,30}\s*=\s*Session\s*\(\s*"\w{1,30}"\s*\)/ nocase
        $exec_var = /[^.\w](Execute|ExecuteGlobal)\s*\(?\s*\w{1,30}\s*\)?[ \t]*(\r?\n|:|%>)/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
    condition:
        $asp and not $php and ($exec_session or ($store and $load and $exec_var))
}

rule asp_file_download_browser
{
    meta:
        description = "ASP page browsing every drive and streaming out any file the request names"
        scan = 1
    strings:
        $fso = /Scripting\.FileSystemObject|0D43FE01-F093-11CF-8940-00A0C9054228/ nocase
        $drives = /\.(Drives|GetFolder)\b/ nocase
        $stream = "ADODB.Stream" nocase
        $load = /\.LoadFromFile\b/ nocase
        $send = /Response\s*\.\s*BinaryWrite\b/ nocase
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(\s*"/ nocase
    condition:
        filesize < 64KB and $fso and $drives and $stream and $load and $send and $req
}

rule asp_multipart_uploader
{
    meta:
        description = "ASP uploader parsing the raw request body and writing the file into a folder the form names"
        scan = 1
    strings:
        $body = /Request\s*\.\s*BinaryRead\s*\(/ nocase
        $parse = /InstrB\s*\([^\r\n]{0,80}filename=/ nocase
        $write = /(\.CreateTextFile|\.SaveToFile)\b/ nocase
        $folder = /\.Item\s*\(\s*"(path|folder|dir|directory|savepath|filepath)"\s*\)/ nocase
        $info = /WSCRIPT\.NETWORK|\.ComputerName|Server\.MapPath\s*\(\s*"\\?"\s*\)/ nocase
    condition:
        filesize < 32KB and $body and $parse and $write and $folder and $info
}

rule asp_reversed_code_executed
{
    meta:
        description = "ASP page executing script it keeps written backwards"
        scan = 1
    strings:
        $exec = /[^.\w](Execute|ExecuteGlobal)\s*\(?\s*\w{1,30}\s*\(\s*["\w]/ nocase
        $prepend = /\w{1,30}\s*=\s*Mid\s*\(\s*\w{1,30}\s*,\s*\w{1,10}\s*,\s*1\s*\)\s*&\s*\w{1,30}/ nocase
        $rev1 = "noitcnuf dne" nocase
        $rev2 = "tcejboetaerc" nocase
        $rev3 = "tseuqer" nocase
        $rev4 = "bus dne" nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
    condition:
        $asp and not $php and $exec and ($prepend or 2 of ($rev*))
}

rule asp_request_values_executed
{
    meta:
        description = "ASP page executing statements it assembles around request values"
        scan = 1
    strings:
        $exec = /[^.\w](Execute|ExecuteGlobal)\s*\(?[^\r\n]{0,60}&\s*"\s*=\s*request\s*(\.\s*(form|querystring|item))?\s*\(/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
    condition:
        $asp and $exec
}

rule asp_database_manager
{
    meta:
        description = "ASP database manager: connects with a connection string or login from the request and browses the schema"
        scan = 1
    strings:
        $conn = "ADODB.Connection" nocase
        $connstr_req = /\w{1,30}\s*=\s*(Trim\s*\(\s*)?(Request|Session)\s*(\.\s*(Form|QueryString|Cookies))?\s*\(\s*"\w{0,10}(db|conn)\w{0,10}"/ nocase
        $connstr_built = /(Password|Pwd)\s*=\s*"\s*&\s*\w{1,30}\s*&/ nocase
        $schema = /OpenSchema|sysobjects|MSysObjects|xp_cmdshell/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
    condition:
        $asp and not $php and $conn and ($connstr_req or $connstr_built) and $schema
}

rule asp_server_object_shell
{
    meta:
        description = "ASP page declaring the Windows shell as a server-side object"
        scan = 1
    strings:
        $tag1 = /<object[^>]{0,120}runat\s*=\s*["']?server[^>]{0,120}classid\s*=\s*["']?clsid:(72C24DD5-D70A-438B-8A42-98424B88AFB8|13709620-C279-11CE-A49E-444553540000)/ nocase
        $tag2 = /<object[^>]{0,120}classid\s*=\s*["']?clsid:(72C24DD5-D70A-438B-8A42-98424B88AFB8|13709620-C279-11CE-A49E-444553540000)[^>]{0,120}runat\s*=\s*["']?server/ nocase
        // server probes declare the object only to show that it exists
        $run = /\.(Exec|Run|ShellExecute)\b[ \t]*(\([ \t]*[\w"&(]|[ \t][\w"&(])/ nocase
    condition:
        ($tag1 or $tag2) and $run
}


rule asp_request_path_file_operation
{
    meta:
        description = "ASP page copying, moving or deleting files and folders named straight by the request"
        scan = 1
    strings:
        $op = /(\.CopyFolder|\.CopyFile|\.MoveFolder|\.MoveFile|\.DeleteFolder|\.DeleteFile)\s*\(?\s*(Server\.MapPath\s*\(\s*)?Request\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $fso = /Scripting\.FileSystemObject|0D43FE01-F093-11CF-8940-00A0C9054228/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
    condition:
        $asp and not $php and $fso and $op
}

rule asp_http_file_reader
{
    meta:
        description = "ASP page fetching any path the request names through XMLHTTP, starting from the site's own folder, and showing the text"
        scan = 1
    strings:
        $http = /(Microsoft|MSXML2)\.(XMLHTTP|ServerXMLHTTP)/ nocase
        $open = /\.Open\s*\(?\s*"GET"\s*,\s*(""\s*&\s*)?\w{1,30}(\s*&\s*"")?\s*,/ nocase
        $home = /ServerVariables\s*\(\s*"APPL_PHYSICAL_PATH"\s*\)/ nocase
        $req = /\w{1,30}\s*=\s*(Trim\s*\(\s*)?Request\s*(\.\s*(Form|QueryString|Item))?\s*\(\s*"/ nocase
        $show = /\.ResponseText\b/ nocase
    condition:
        filesize < 64KB and $http and $open and $home and $req and $show
}

rule asp_template_file_writer
{
    meta:
        description = "ASP page writing a file the request names from a template the request names (MSWC.Tools ProcessForm)"
        scan = 1
    strings:
        $tools = /CreateObject\s*\(\s*"MSWC\.Tools"\s*\)/ nocase
        $write = /\.ProcessForm\s*\(?\s*\w{1,30}\s*,\s*\w{1,30}/ nocase
        $req = /=\s*(Trim\s*\(\s*)?Request\s*(\.\s*(Form|QueryString|Item))?\s*\(\s*"/ nocase
    condition:
        filesize < 64KB and $tools and $write and $req
}

rule asp_self_appending_page
{
    meta:
        description = "ASP page appending posted text to its own file (defacement board)"
        scan = 1
    strings:
        $self = /=\s*Request\.ServerVariables\s*\(\s*"(SCRIPT_NAME|URL|PATH_INFO)"\s*\)/ nocase
        $append_var = /\.OpenTextFile\s*\(\s*Server\.MapPath\s*\(\s*\w{1,30}\s*\)\s*,\s*8\s*[,)]/ nocase
        $append_self = /\.OpenTextFile\s*\(\s*Server\.MapPath\s*\(\s*Request\.ServerVariables\s*\(\s*"(SCRIPT_NAME|URL|PATH_INFO)"\s*\)\s*\)\s*,\s*8\s*[,)]/ nocase
        $form = /Request\s*(\.\s*Form)?\s*\(\s*"\w{1,30}"\s*\)/ nocase
        $write = /\.Write(Line)?\s*\(?\s*["\w]/ nocase
    condition:
        filesize < 64KB and ($append_self or ($append_var and $self)) and $form and $write
}

rule asp_fixed_login_table_dump
{
    meta:
        description = "ASP page dumping whole tables over a database login written into it, with the time limit lifted"
        scan = 1
    strings:
        $conn = "ADODB.Connection" nocase
        $login = /(Uid|User\s?ID)\s*=\s*[^;"&]{1,40};\s*(Pwd|Password)\s*=\s*[^;"&]{1,40}/ nocase
        $timeout = /ScriptTimeout[\s\xA0\xC2]{0,8}=[\s\xA0\xC2]{0,8}\d{7,10}/ nocase
        $all = /"select[\s\xA0\xC2]{1,8}\*[\s\xA0\xC2]{1,8}from[\s\xA0\xC2]/ nocase
        $rows = /\.Fields\.Count\b/ nocase
    condition:
        filesize < 32KB and $conn and $login and $timeout and $all and $rows
}

rule asp_include_only_text_file
{
    meta:
        description = "Server page whose only content includes a text, image or log file, which the server then runs as script"
        scan = 1
    strings:
        $inc = /<!--\s*#include\s+(file|virtual)\s*=\s*"[^"\n]{1,100}\.(txt|jpg|jpeg|gif|png|bmp|ico|log|dat)"\s*-->/ nocase
    condition:
        filesize < 200 and $inc at 0 and !inc[1] + 2 >= filesize
}

rule asp_console_page_remains
{
    meta:
        description = "Page of an ASP command console kit: the .CMD command field beside the host and user of a network object"
        scan = 1
    strings:
        $field = /name\s*=\s*["']?\.CMD["'\s>]/ nocase
        $host = /\.ComputerName\s*&/ nocase
        $user = /\.UserName\b/ nocase
    condition:
        filesize < 64KB and $field and $host and $user
}
