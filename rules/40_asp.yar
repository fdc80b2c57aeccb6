/*
  Classic ASP backdoors (VBScript and JScript pages): request data executed as script, and
  command consoles built on WScript.Shell or file managers built on the FileSystemObject. The
  one-liner rule also covers ASP.NET JScript pages, whose eval tag has the same shape; an
  optional page directive in front of the tag belongs to the fragment, so a planted page that
  holds nothing else is recognised as a whole. VBScript is case-insensitive: strings are "nocase".
*/

rule asp_shell_command_console
{
    meta:
        description = "ASP command console: WScript.Shell runs a command taken from the request"
        scan = 6
    strings:
        $shell = /CreateObject\s*\(\s*"WScript\.Shell"/ nocase
        $exec_req = /\.(exec|run)\s*\(?\s*("cmd(\.exe)?\s*\/c\s*"\s*&\s*)?request/ nocase
        $cmd = /"cmd(\.exe)?\s*\/c\s*"\s*&\s*\w{1,30}/ nocase
        $request = /request(\.form|\.querystring)?\s*\(\s*"/ nocase
        $output = /\.StdOut\.ReadAll/ nocase
    condition:
        filesize < 400KB and $shell and ($exec_req or ($cmd and $request and $output))
}

rule asp_shell_file_manager
{
    meta:
        description = "ASP file manager: files named by the request are written, moved and deleted"
        scan = 6
    strings:
        $fso = /CreateObject\s*\(\s*"Scripting\.FileSystemObject"/ nocase
        $op1 = /\.(DeleteFile|DeleteFolder)\s*\(?\s*(server\.mappath\s*\(\s*)?request/ nocase
        $op2 = /(\.CreateTextFile|\.OpenTextFile)\s*\(\s*(server\.mappath\s*\(\s*)?request/ nocase
        $op3 = /(\.MoveFile|\.CopyFile|\.MoveFolder|\.CopyFolder)\s*\(?\s*(server\.mappath\s*\(\s*)?request/ nocase
        $op4 = /\.Write(Line)?\s*\(?\s*request/ nocase
    condition:
        filesize < 400KB and $fso and 2 of ($op*)
}

rule asp_oneshot_execute_request
{
    meta:
        description = "ASP or ASP.NET JScript one-liner executing request data as script"
        scan = 5
    strings:
        $tagged = /(<%@[^%\n]{1,80}%>\s*)?<%\s*(eval|execute|executeglobal)\s*(\(\s*)?request(\.form|\.querystring|\.item)?\s*[\(\[]\s*"[^"\n]{1,40}"\s*[\)\]](\s*\))?(\s*,\s*"unsafe"\s*\))?\s*;?\s*%>/ nocase
        $script = /<script\s+(language\s*=\s*"?vbscript"?\s+)?runat\s*=\s*"?server"?(\s+language\s*=\s*"?vbscript"?)?\s*>\s*(eval|execute|executeglobal)\s*(\(\s*)?request(\.form|\.querystring)?\s*\(\s*"[^"\n]{1,40}"\s*\)(\s*\))?\s*<\/script>/ nocase
    condition:
        any of them
}

rule asp_backdoor_execute_request
{
    meta:
        description = "ASP code executes request data as script"
        scan = 1
    strings:
        $exec = /[^.\w](execute|executeglobal)\s*(\(\s*)?(unescape\s*\(\s*)?request(\.form|\.querystring|\.item)?\s*\(\s*"/ nocase
        $eval = /[^.\w]eval\s*\(\s*(unescape\s*\(\s*)?request(\.form|\.querystring|\.item)?\s*\(\s*"/ nocase
        $asp = "<%"
        $php = "<?php" nocase
    condition:
        $asp and not $php and ($exec or $eval)
}
