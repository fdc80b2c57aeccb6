/*
  Suspicious content: traits that web shells share with some legitimate code. A match is not a
  finding: the content hash goes to the cloud service and, without a verdict, the lookup threads
  deobfuscate the PHP code and rescan the rendering with the rules above, where the hidden code
  usually shows itself. A suspicious file is settled there and never reaches the deep pass, so
  content the deep pass decodes by itself (script-encoded ASP pages, for one) must not be made
  suspicious here.

  scan 0: suspicious, settled by the cloud service or the decoded rescan.
*/

rule php_suspicious_packed_payload
{
    meta:
        description = "PHP file holding a long encoded blob next to a decoder and an evaluator"
        scan = 0
    strings:
        $blob = /\b(base64_decode|gzinflate|gzuncompress|str_rot13|strrev|convert_uudecode)\s*\(\s*['"][^'"\s]{600}/ nocase
        $run = /\b(eval|assert|create_function)\s*\(/ nocase
        $php = "<?"
    condition:
        $php and $blob and $run
}

rule php_suspicious_eval_decoded_variable
{
    meta:
        description = "Small PHP file evaluating a variable built by decoding functions"
        scan = 0
    strings:
        $eval_var = /\b(eval|assert)\s*\(\s*(@\s*)?\$\w{1,30}\s*\)/ nocase
        $decode = /\b(base64_decode|gzinflate|gzuncompress|str_rot13|strrev|hex2bin)\s*\(/ nocase
        $php = "<?"
    condition:
        filesize < 64KB and $php and $eval_var and $decode
}

rule php_suspicious_eval_request_variable
{
    meta:
        description = "Small PHP file evaluating a variable that holds request data"
        scan = 0
    strings:
        $eval_var = /\b(eval|assert)\s*\(\s*(@\s*)?\$\w{1,30}\s*\)/ nocase
        $assign = /\$\w{1,30}\s*=\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        $extract = /\bextract\s*\(\s*\$_(GET|POST|REQUEST|COOKIE)\s*\)/ nocase
        $php = "<?"
    condition:
        filesize < 16KB and $php and (($eval_var and $assign) or $extract)
}

rule php_suspicious_request_include
{
    meta:
        description = "PHP code including a file named directly by the request"
        scan = 0
    strings:
        $inc = /\b(include|require)(_once)?\s*\(?\s*\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
    condition:
        $inc
}

rule php_suspicious_obfuscated_names
{
    meta:
        description = "PHP code written with machine-made variable names, character arithmetic or strings built by XOR"
        scan = 0
    strings:
        $underscores = /\$_{4,}\w{0,3}\s*=/
        // printable characters only: high bytes are common in encoding tables
        $chr_chain = /chr\s*\(\s*(3[2-9]|[4-9]\d|1[01]\d|12[0-6])\s*\)\s*\.\s*chr\s*\(\s*(3[2-9]|[4-9]\d|1[01]\d|12[0-6])\s*\)\s*\.\s*chr\s*\(\s*(3[2-9]|[4-9]\d|1[01]\d|12[0-6])\s*\)\s*\.\s*chr\s*\(/ nocase
        $xor_dq = /\(\s*"[^"\n]{1,3}"\^"[^"\n]{1,3}"\s*\)/
        $xor_sq = /\(\s*'[^'\n]{1,3}'\^'[^'\n]{1,3}'\s*\)/
        $php = "<?"
    condition:
        $php and (#underscores > 5 or #chr_chain > 3 or #xor_dq + #xor_sq > 5)
}

rule php_suspicious_exec_in_request_page
{
    meta:
        description = "Small PHP page that uses request values and runs commands built from variables"
        scan = 0
    strings:
        $exec = /\b(system|passthru|shell_exec|popen|proc_open)\s*\(\s*\$\w{1,30}/ nocase
        $req = /\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        // a read that only tests whether a field was sent gives the command nothing
        $presence = /\b(isset|empty|strlen)\s*\(\s*\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $php = "<?"
    condition:
        filesize < 32KB and $php and $exec and #req > #presence
}

rule php_suspicious_file_manager
{
    meta:
        description = "Small PHP page that lists, uploads, renames, deletes and re-permissions files"
        scan = 0
    strings:
        $list = /\b(scandir|opendir|glob)\s*\(/ nocase
        $up = /\bmove_uploaded_file\s*\(/ nocase
        $unlink = /\b(unlink|rmdir)\s*\(\s*\$/ nocase
        $rename = /\brename\s*\(\s*\$/ nocase
        $chmod = /\bchmod\s*\(\s*\$/ nocase
        $perms = /\b([Ff][Ii][Ll][Ee]perms|[Ff][Ii][Ll][Ee]owner|posix_getpwuid)\s*\(/ nocase
        $req = /\$_(GET|POST|REQUEST)\s*\[/
        $upload_field = /type\s*=\s*\\?["']?file/ nocase
    condition:
        filesize < 100KB and all of them
}

rule php_suspicious_inflate_layer
{
    meta:
        description = "PHP code unpacking a compressed and encoded layer"
        scan = 0
    strings:
        $layer = /\b(gzinflate|gzuncompress|gzdecode)\s*\(\s*(base64_decode|str_rot13|strrev)\s*\(/ nocase
    condition:
        $layer
}

rule php_suspicious_unchecked_upload
{
    meta:
        description = "Small PHP page storing uploads under the client's file name without checking them"
        scan = 0
    strings:
        $store = /\b(move_uploaded_file|copy)\s*\(\s*\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]?tmp_name['"]?\s*\]\s*,[^;\n]{0,80}\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]?name['"]?\s*\]\s*\)/ nocase
        $check1 = /\b(getimagesize|pathinfo|finfo_file|mime_content_type|exif_imagetype)\s*\(/ nocase
        $check2 = /\b(in_array|preg_match)\s*\([^;\n]{0,80}(ext|type|mime|name)/ nocase
    condition:
        filesize < 32KB and $store and not any of ($check*)
}

/*
  Dual-use ASP code (file managers, upload classes that save the request body, request-named
  file writers, relays) is what applications are made of; it is only worth a look beside the
  traits of a shell (a command object run, request data executed, drive listing, encoded script,
  a login against a fixed password outside any application, or a small page that is nothing but
  the writer: no includes, session, classes or database).
  Listed for review, never confirmed: a request reaching a sink is the page check's proof.
*/

rule asp_file_manager
{
    meta:
        description = "ASP file manager: browses, writes and deletes files named by the request"
        scan = 0
    strings:
        $fso = /Scripting\.FileSystemObject|0D43FE01-F093-11CF-8940-00A0C9054228/ nocase
        $del = /(\.DeleteFile|\.DeleteFolder|\.MoveFile|\.CopyFile|\.MoveFolder|\.CopyFolder)\b/ nocase
        $write = /(\.CreateTextFile|\.OpenTextFile|\.SaveToFile)\b/ nocase
        $list = /\.(SubFolders|GetFolder|Drives)\b/ nocase
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $trait_shell = /cmd(\.exe)?\s{0,4}\/c|xp_cmdshell|sp_oacreate|#@~\^/ nocase
        $trait_exec = /[^.\w](Execute|ExecuteGlobal|Eval)\s{0,4}\(?\s{0,4}Request/ nocase
        $trait_drives = /\.Drives\b|GetSpecialFolder/ nocase
        $shell_name = /WScript\.Shell|Shell\.Application|72C24DD5-D70A-438B-8A42-98424B88AFB8|13709620-C279-11CE-A49E-444553540000/ nocase
        $shell_run = /\.(Exec|Run|ShellExecute)\b[ \t]*(\([ \t]*[\w"&(]|[ \t][\w"&(])/ nocase
        $gate = /Request\s{0,4}(\.\s{0,4}(Form|QueryString|Item))?\s{0,4}\(\s{0,4}"(pass|pwd|password|passwd|psw|pw)"\s{0,4}\)\s{0,4}=\s{0,4}"[^"\r\n]{2,40}"/ nocase
        $app_include = /<!--\s{0,4}#include\s{1,4}(file|virtual)/ nocase
        $app_session = /Session\s{0,4}\(\s{0,4}"/ nocase
        $app_class = /(^|\n)[ \t]{0,8}Class[ \t]{1,8}\w/ nocase
        $app_db = /ADODB\.(Connection|Recordset|Command)|Conn\.Execute/ nocase
    condition:
        ($fso and $del and $write and $list and $req)
        and (any of ($trait_*) or ($shell_name and $shell_run) or ($gate and not $app_include) or
             (filesize < 4KB and not any of ($app_*)))
}

rule asp_stream_uploader
{
    meta:
        description = "ASP page saving the raw request body or a remote download to a file through an ADODB stream"
        scan = 0
    strings:
        $stream = "ADODB.Stream" nocase
        $save = /\.SaveToFile\b/ nocase
        $body = /Request\s*\.\s*BinaryRead\s*\(/ nocase
        $http = /(Microsoft|MSXML2|WinHttp)\.(XMLHTTP|ServerXMLHTTP|WinHttpRequest)/ nocase
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $fso_write = /(\.CreateTextFile|\.OpenTextFile)\s*\(\s*(Server\.MapPath\s*\()?\s*Request/ nocase
        $trait_shell = /cmd(\.exe)?\s{0,4}\/c|xp_cmdshell|sp_oacreate|#@~\^/ nocase
        $trait_exec = /[^.\w](Execute|ExecuteGlobal|Eval)\s{0,4}\(?\s{0,4}Request/ nocase
        $trait_drives = /\.Drives\b|GetSpecialFolder/ nocase
        $shell_name = /WScript\.Shell|Shell\.Application|72C24DD5-D70A-438B-8A42-98424B88AFB8|13709620-C279-11CE-A49E-444553540000/ nocase
        $shell_run = /\.(Exec|Run|ShellExecute)\b[ \t]*(\([ \t]*[\w"&(]|[ \t][\w"&(])/ nocase
        $gate = /Request\s{0,4}(\.\s{0,4}(Form|QueryString|Item))?\s{0,4}\(\s{0,4}"(pass|pwd|password|passwd|psw|pw)"\s{0,4}\)\s{0,4}=\s{0,4}"[^"\r\n]{2,40}"/ nocase
        $app_include = /<!--\s{0,4}#include\s{1,4}(file|virtual)/ nocase
        $app_session = /Session\s{0,4}\(\s{0,4}"/ nocase
        $app_class = /(^|\n)[ \t]{0,8}Class[ \t]{1,8}\w/ nocase
        $app_db = /ADODB\.(Connection|Recordset|Command)|Conn\.Execute/ nocase
    condition:
        (($stream and $save and ($body or ($http and $req))) or $fso_write)
        and (any of ($trait_*) or ($shell_name and $shell_run) or ($gate and not $app_include) or
             (filesize < 4KB and not any of ($app_*)))
}

rule asp_request_file_writer
{
    meta:
        description = "ASP page writing request text into a file whose name also comes from the request"
        scan = 0
    strings:
        $fso = /Scripting\.FileSystemObject|0D43FE01-F093-11CF-8940-00A0C9054228/ nocase
        $create = /(\.CreateTextFile|\.OpenTextFile)\s*\(?\s*[\w(.]{1,40}/ nocase
        $write = /\.Write(Line)?\s*\(?\s*[\w"&(]/ nocase
        $req = /\bRequest\s*(\.\s*(Form|QueryString|Item))?\s*\(\s*["']/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
        $trait_shell = /cmd(\.exe)?\s{0,4}\/c|xp_cmdshell|sp_oacreate|#@~\^/ nocase
        $trait_exec = /[^.\w](Execute|ExecuteGlobal|Eval)\s{0,4}\(?\s{0,4}Request/ nocase
        $trait_drives = /\.Drives\b|GetSpecialFolder/ nocase
        $shell_name = /WScript\.Shell|Shell\.Application|72C24DD5-D70A-438B-8A42-98424B88AFB8|13709620-C279-11CE-A49E-444553540000/ nocase
        $shell_run = /\.(Exec|Run|ShellExecute)\b[ \t]*(\([ \t]*[\w"&(]|[ \t][\w"&(])/ nocase
        $gate = /Request\s{0,4}(\.\s{0,4}(Form|QueryString|Item))?\s{0,4}\(\s{0,4}"(pass|pwd|password|passwd|psw|pw)"\s{0,4}\)\s{0,4}=\s{0,4}"[^"\r\n]{2,40}"/ nocase
        $app_include = /<!--\s{0,4}#include\s{1,4}(file|virtual)/ nocase
        $app_session = /Session\s{0,4}\(\s{0,4}"/ nocase
        $app_class = /(^|\n)[ \t]{0,8}Class[ \t]{1,8}\w/ nocase
        $app_db = /ADODB\.(Connection|Recordset|Command)|Conn\.Execute/ nocase
    condition:
        (filesize < 24KB and $asp and not $php and $fso and $create and $write and #req >= 2)
        and (any of ($trait_*) or ($shell_name and $shell_run) or ($gate and not $app_include) or
             (filesize < 4KB and not any of ($app_*)))
}

rule asp_open_proxy
{
    meta:
        description = "ASP page relaying any address the request names through the server"
        scan = 0
    strings:
        $http = /(Microsoft|MSXML2)\.(XMLHTTP|ServerXMLHTTP)|WinHttp\.WinHttpRequest/ nocase
        $url_req = /\w{0,20}url\w{0,20}\s*=\s*(String\s*\(\s*|Trim\s*\(\s*)?Request\s*(\.\s*(Form|QueryString|Item))?\s*\(/ nocase
        $url_name = /=\s*(String\s*\(\s*|Trim\s*\(\s*)?Request\s*(\.\s*(Form|QueryString|Item))?\s*\(\s*"\w{0,10}(url|uri|link|target|address)\w{0,10}"/ nocase
        $open = /\.Open\s*\(?\s*("(GET|POST)"|\w{1,20})\s*,\s*\w{1,30}\s*,/ nocase
        $relay = /\.(responseBody|responseText)\b/ nocase
        $asp = /<%|runat\s*=\s*["']?server/ nocase
        $php = "<?php"
        $trait_shell = /cmd(\.exe)?\s{0,4}\/c|xp_cmdshell|sp_oacreate|#@~\^/ nocase
        $trait_exec = /[^.\w](Execute|ExecuteGlobal|Eval)\s{0,4}\(?\s{0,4}Request/ nocase
        $trait_drives = /\.Drives\b|GetSpecialFolder/ nocase
        $shell_name = /WScript\.Shell|Shell\.Application|72C24DD5-D70A-438B-8A42-98424B88AFB8|13709620-C279-11CE-A49E-444553540000/ nocase
        $shell_run = /\.(Exec|Run|ShellExecute)\b[ \t]*(\([ \t]*[\w"&(]|[ \t][\w"&(])/ nocase
        $gate = /Request\s{0,4}(\.\s{0,4}(Form|QueryString|Item))?\s{0,4}\(\s{0,4}"(pass|pwd|password|passwd|psw|pw)"\s{0,4}\)\s{0,4}=\s{0,4}"[^"\r\n]{2,40}"/ nocase
        $app_include = /<!--\s{0,4}#include\s{1,4}(file|virtual)/ nocase
        $app_session = /Session\s{0,4}\(\s{0,4}"/ nocase
        $app_class = /(^|\n)[ \t]{0,8}Class[ \t]{1,8}\w/ nocase
        $app_db = /ADODB\.(Connection|Recordset|Command)|Conn\.Execute/ nocase
    condition:
        (filesize < 64KB and $asp and not $php and $http and ($url_req or $url_name) and $open and $relay)
        and (any of ($trait_*) or ($shell_name and $shell_run) or ($gate and not $app_include) or
             (filesize < 4KB and not any of ($app_*)))
}

// Database consoles: an administrator's tool as often as an intruder's (a one-file console
// behind its own login is a legitimate install), so a console alone is only listed for review.
rule php_tool_database_console
{
    meta:
        description = "PHP database console: connects with credentials from a form and runs whatever query it is given"
        scan = 0
    strings:
        $conn = /\b(mysql_connect|mysql_pconnect|mysqli_connect|pg_connect|pg_pconnect|mssql_connect|sqlsrv_connect|oci_connect)\s*\(\s*["(]?\$/
        $q1 = /\b(mysql_query|mysqli_query|pg_query|mssql_query|sqlsrv_query|mysql_db_query)\s*\(\s*(\$\w{1,30}\s*,\s*)?(stripslashes\s*\(\s*|urldecode\s*\(\s*)?"?\$\w{1,30}(\[[^\]]{1,20}\])?"?\s*[,)]/
        $q2 = /\b(mysql_db_query|mysqli_query)\s*\(\s*\$\w{1,30}\s*,\s*(stripslashes\s*\(\s*)?\$\w{1,30}\s*[,)]/
        $list1 = /SHOW\s+DATABASES/ nocase
        $list2 = "mysql_list_dbs" ascii
        $list3 = "mysql_list_tables" ascii
        $list4 = /SHOW\s+TABLES/ nocase
        $list5 = "pg_database" ascii
        $pw = /type\s*=\s*\\?["']?password/ nocase
        $php = "<?"
    condition:
        $php and $conn and any of ($q*) and any of ($list*) and $pw
}

rule php_tool_database_request_login
{
    meta:
        description = "PHP database tool: host, user and password come from the request, then the query it is sent runs"
        scan = 0
    strings:
        $h = /\$_(POST|GET|REQUEST|COOKIE)\s*\[\s*["']?(host|server|dbhost|db_host|hostname|servername|sqlhost)["']?\s*\]/ nocase
        $u = /(\$_POST|\$_GET|\$_REQUEST|\$_COOKIE)\s*\[\s*["']?(login|user|username|uid|dbuser|db_user|sqllogin|sqluser)["']?\s*\]/ nocase
        $p = /(\$_POST|\$_GET|\$_REQUEST|\$_COOKIE)\s*\[\s*["']?(pass|password|passwd|pwd|dbpass|db_pass|sqlpass)["']?\s*\]/ nocase
        $conn = /\b(mysql_connect|mysql_pconnect|mysqli_connect|pg_connect|pg_pconnect|mssql_connect|sqlsrv_connect|oci_connect)\s*\(/
        $q = /\b(mysql_query|mysqli_query|pg_query|mssql_query|sqlsrv_query|mysql_db_query|mysql_unbuffered_query)\s*\(\s*(\$\w{1,30}\s*,\s*)?(stripslashes\s*\(\s*)?"?\$\w{1,30}(\[[^\]]{1,20}\])?"?\s*[,)]/
        $dump = /SHOW\s+CREATE\s+TABLE/ nocase
        $php = "<?"
    condition:
        $php and $h and $u and $p and $conn and ($q or $dump)
}
