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
        $vb_var = /[^.\w](Execute|ExecuteGlobal|Eval)\s*\(?\s*\w{1,20}\s*\)?[ \t]*(\r?\n|:|%>)/ nocase
        $session = /[^.\w](Execute|ExecuteGlobal|Eval)\s*\(?\s*Session\s*\(/ nocase
        $req_any = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $assign = /\w{1,20}\s*=\s*(\w{1,20}\s*\(\s*){0,2}Request\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $js = /\beval\s*\([^;]{0,80}Request\s*(\.\s*(Form|QueryString|Item))?\s*[\(\[]/ nocase
        $unsafe = /\beval\s*\([^;]{0,120}["']unsafe["']/ nocase
        $aspx = /<%@\s*(Page|WebHandler|WebService|Control)\b/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
    condition:
        $asp and not $php and not $aspx and ($vb or $js or $unsafe or ($vb_var and $assign and filesize < 8KB) or ($session and $req_any))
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
        $run = /\.(Exec|Run|ShellExecute)\s*\(?/ nocase
        $cmd = /cmd(\.exe)?\s*\/c/ nocase
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $stream = "ADODB.Stream" nocase
    condition:
        ($ws or $sa or $wsclsid or $saclsid) and $run and ($req or $cmd or $stream)
}

rule asp_file_manager
{
    meta:
        description = "ASP file manager: browses, writes and deletes files named by the request"
        scan = 1
    strings:
        $fso = /Scripting\.FileSystemObject|0D43FE01-F093-11CF-8940-00A0C9054228/ nocase
        $del = /\.(DeleteFile|DeleteFolder|MoveFile|CopyFile|MoveFolder|CopyFolder)\b/ nocase
        $write = /\.(CreateTextFile|OpenTextFile|SaveToFile)\b/ nocase
        $list = /\.(SubFolders|GetFolder|Drives)\b/ nocase
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
    condition:
        $fso and $del and $write and $list and $req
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

rule asp_stream_uploader
{
    meta:
        description = "ASP page saving the raw request body or a remote download to a file through an ADODB stream"
        scan = 1
    strings:
        $stream = "ADODB.Stream" nocase
        $save = /\.SaveToFile\b/ nocase
        $body = /Request\s*\.\s*BinaryRead\s*\(/ nocase
        $http = /(Microsoft|MSXML2|WinHttp)\.(XMLHTTP|ServerXMLHTTP|WinHttpRequest)/ nocase
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $fso_write = /\.(CreateTextFile|OpenTextFile)\s*\(\s*(Server\.MapPath\s*\()?\s*Request/ nocase
    condition:
        ($stream and $save and ($body or ($http and $req))) or $fso_write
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
