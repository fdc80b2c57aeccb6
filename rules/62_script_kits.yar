/*
  CGI and script shells in Perl, Python, shell and ColdFusion by technique: commands taken from
  the request or a form, reverse and bind shells wiring a socket to an interpreter, IRC bots,
  CGI file browsers and uploaders, and ColdFusion pages running cfexecute or touching any file.

  scan 1: the script serves an intruder (cleaned by hand).
*/

rule cgi_command_from_form
{
    meta:
        description = "CGI script running a command read from the request"
        scan = 1
    strings:
        $perl_param = /(CGI::param|->param|\$FORM\s*\{|\$ENV\s*\{\s*['"]?QUERY_STRING|param\s*\(\s*['"]\w{1,20}['"]\s*\))/
        $perl_run1 = /\bsystem\s*\(?\s*\$/
        $perl_run2 = /\bexec\s*\(?\s*\$/
        // a piped open whose command line holds a variable: open(H, "cd $dir && $cmd |")
        $perl_run3 = /\bopen\s*\(?\s*["']?[\w$]{1,20}["']?\s*,\s*["'][^"'\n]{0,40}\$\w{1,20}[^"'\n]{0,40}\|\s*["']/
        $perl_run4 = "`$" ascii
        $perl_run5 = "qx(" ascii
        $perl_run6 = "qx{" ascii
        $py_param = /(cgi\.FieldStorage\s*\(|request\.(args|form|values)(\.get\s*\(|\s*\[)|os\.environ\s*\[\s*['"]QUERY_STRING|os\.environ\.get\s*\(\s*['"]QUERY_STRING)/
        $py_run = /\b(eval|exec)\s*\(\s*request\.(args|form|values)|(os\.popen[234]?|os\.system|commands\.getoutput)\s*\(\s*\w|subprocess\.\w{1,12}\s*\([^)\n]{0,80}shell\s*=\s*True/
        $sh_cgi = /(echo\s+["']?Content-[Tt]ype:|QUERY_STRING)/
        $sh_run = /(eval\s+["']?\$|`echo\s+["']?\$QUERY_STRING|\$\(echo\s+["']?\$QUERY_STRING|\$QUERY_STRING)/
        $ctype = /Content-[Tt]ype:\s*text\/(html|plain)|CGI::header\b|print\s+(\$\w{1,10}->)?header\b/
    condition:
        ($perl_param and any of ($perl_run*) and $ctype) or ($py_param and $py_run) or ($sh_cgi and $sh_run and $ctype)
}

rule script_reverse_or_bind_shell
{
    meta:
        description = "Script wiring a network socket to a command interpreter (reverse or bind shell)"
        scan = 1
    strings:
        $perl_sock = /use\s+(IO::Socket|Socket)\b/
        $py_sock = /socket\.socket\s*\(|import\s+[\w, ]{0,40}socket|from\s+socket\s+import/
        $sh = /["'](\/bin\/(ba|z|k|da)?sh|cmd(\.exe)?|%COMSPEC%)(\s+-[ic])?/
        $dup_perl = /open\s*\(\s*STD(IN|OUT|ERR)\s*,\s*["']?[<>+&]{1,3}/
        $dup_py = /os\.dup2\s*\(|pty\.spawn\s*\(|subprocess\.Popen\s*\(|os\.popen[234]?\s*\(|popen2\.popen[234]\s*\(/
        $exec_perl = /\b(exec|system)\s*\(?\s*["'$]/
        $listen = /\b(Listen|listen)\b|\.accept\s*\(|\.bind\s*\(/
        $connect = /PeerAddr|\.connect\s*\(|\bconnect\s*\(\s*\w{1,20}\s*,/
    condition:
        filesize < 200KB and (($perl_sock and ($dup_perl or $exec_perl) and $sh and ($listen or $connect)) or ($py_sock and $dup_py and ($sh or $listen) and ($listen or $connect)))
}

rule script_irc_bot
{
    meta:
        description = "IRC bot script taking commands from a channel (floods, scans, shell)"
        scan = 1
    strings:
        $irc1 = /PRIVMSG\s/
        $irc2 = /JOIN\s/
        $irc3 = /\bNICK\s/
        $sock = /IO::Socket|socket\.socket|fsockopen/
        $cmd = /\b(system|exec|popen|shell_exec)\b|`\$\w{1,20}/
    condition:
        filesize < 400KB and $irc1 and $irc2 and $irc3 and $sock and $cmd
}

rule cgi_file_browser
{
    meta:
        description = "CGI script that browses, downloads or uploads files anywhere on the server"
        scan = 1
    strings:
        $perl_dir = /opendir\s*\(|readdir\s*\(/
        $perl_param = /(CGI::param|->param|\$FORM\s*\{|param\s*\(\s*['"]\w{1,20}['"]\s*\))/
        $perl_open = /open\s*\(\s*(my\s+)?\$?\w{1,20}\s*,\s*(["'][<>]{1,2}["']\s*,\s*)?["']?\s*[<>]?\s*\$/
        $dl = /Content-[Dd]isposition:\s*attachment|application\/octet-stream/
        $upload = /multipart\/form-data/ nocase
        $sh_ls = /ls\s+-[a-zA-Z]{0,4}l[a-zA-Z]{0,4}\s+["']?\$/
        $sh_cgi = /echo\s+["']?Content-[Tt]ype:/
        $sh_post = /(cat|dd|head)\s+[^\n]{0,40}>\s*["']?\/tmp\/|CONTENT_LENGTH/
    condition:
        ($perl_dir and $perl_param and $perl_open and ($dl or $upload)) or ($sh_cgi and ($sh_ls or $sh_post))
}

rule cfm_command_or_file_access
{
    meta:
        description = "ColdFusion page running a program or reading and writing files named by the request"
        scan = 1
    strings:
        $exec = /<cfexecute\b/ nocase
        $file = /<cffile\s[^>]{0,200}(file|destination|source)\s*=\s*["']#\s*(form|url)\./ nocase
        $dir = /<cfdirectory\s[^>]{0,200}directory\s*=\s*["']#\s*(form|url)\./ nocase
        $req = /#\s*(form\.|url\.)\w{1,30}\s*#|isdefined\s*\(\s*["'](form\.|url\.)/ nocase
        $java = /createObject\s*\(\s*["']java["']\s*,\s*["']java\.lang\.(Runtime|ProcessBuilder)/ nocase
        $db = /<cfquery\s[^>]{0,200}datasource\s*=\s*["']#\s*(form|url)\./ nocase
        $dsn = /ServiceFactory|coldfusion\.server\.ServiceFactory/ nocase
        $switch = /<cfswitch\s+expression\s*=\s*["']?#\s*form\./ nocase
        $dir_exists = /DirectoryExists\s*\(/ nocase
    condition:
        ($exec and $req) or $file or $dir or $java or $db or ($dsn and $req) or ($switch and $dir_exists)
}

rule cfm_encrypted_template
{
    meta:
        description = "Compiled ColdFusion template (hidden source)"
        scan = 1
    strings:
        $head = "Allaire Cold Fusion Template" ascii
    condition:
        $head at 0
}

rule perl_encoded_payload_eval
{
    meta:
        description = "Perl script evaluating code it decodes from base64"
        scan = 2
    strings:
        $perl1 = /^#!\s*\S{0,40}perl/
        $perl2 = /\buse\s+(strict|MIME::Base64)\b/
        $eval = /\beval\s*\(?\s*&?(\w{0,20}(b64|base64)_?decode|decode_?(b64|base64))\w{0,10}\s*\(\s*\$\w{1,30}\s*\)/ nocase
    condition:
        any of ($perl*) and $eval
}

rule cgi_upload_saver
{
    meta:
        description = "Perl CGI script saving an uploaded file under a path built from the request"
        scan = 1
    strings:
        $cgi = /\bus[e]\s+CGI\b/
        $param = /(->param|->upload)\s*\(\s*['"]\w{1,30}['"]\s*\)/
        $multi = /multipart\/form-data|start_multipart_form/
        $read = /\bread\s*\(\s*\$\w{1,30}\s*,\s*\$\w{1,30}\s*,\s*\d{2,7}\s*\)/
        $save = /\bopen\s*\(\s*\w{1,20}\s*,\s*["']>{1,2}\s*\$\w{1,30}["']\s*\)/
    condition:
        filesize < 200KB and all of them
}

rule cgi_request_to_shell_stdin
{
    meta:
        description = "Perl CGI script writing a command from the request into a shell it started (open3 or a pipe to /bin/sh)"
        scan = 1
    strings:
        $cgi1 = "use CGI"
        $cgi2 = "QUERY_STRING"
        $open3 = /\bopen3\s*\([^;\n]{0,80}["']\/bin\/(ba)?sh["']\s*\)/
        $pipe = /\bopen\s*\(?\s*\*?[\w$]{1,20}\s*,\s*["']\s*\|\s*\/bin\/(ba)?sh\b/
        $param1 = "->param("
        $param2 = "param('"
        $param3 = "param(\""
        $feed = /\bprint\s+\{?\s*\*?[A-Z_$][\w]{0,20}\s*\}?\s+["']\$\w{1,30}\\n["']/
    condition:
        filesize < 200KB and any of ($cgi*) and ($open3 or $pipe) and any of ($param*) and $feed
}

rule saved_shell_kit_page
{
    meta:
        description = "Page saved from a PHP shell kit: file rows with edit, download and delete actions posted through one hidden form, beside a command field"
        scan = 1
    strings:
        $row_action = "document.todo.act.value='"
        $row_box = /name\s*=\s*["']actbox\[\]["']/
        $cmd1 = "name=act value=\"cmd\""
        $cmd2 = "name=\"act\" value=\"cmd\""
        $cmd3 = "name='act' value='cmd'"
    condition:
        filesize < 512KB and #row_action >= 3 and $row_box and any of ($cmd*)
}

rule perl_request_piped_or_evaluated
{
    meta:
        description = "Perl CGI script opening a pipe to a command or evaluating code taken from a form field"
        scan = 1
    strings:
        $perl1 = /^#!\s*\S{0,40}perl/
        $perl2 = /\bus[e]\s+CGI\b/
        $src1 = /\$ENV\s*\{\s*['"]?(QUERY_STRING|CONTENT_LENGTH)['"]?\s*\}/
        $src2 = /(->param|\bparam)\s*\(\s*['"]\w{1,30}['"]\s*\)/
        $src3 = /\bread\s*\(\s*STDIN\s*,/
        // open(my $h, '-|', $cmd), open(H, "$cmd 2>&1 |"), open(H, "$in{cmd}|")
        $pipe1 = /\bopen\s*\(?\s*(my\s+)?[\w$*]{1,20}\s*,\s*['"]-\|['"]\s*,\s*\$\w{1,30}/
        $pipe2 = /\bopen\s*\(?\s*(my\s+)?[\w$*]{1,20}\s*,\s*["']\s*\$\w{1,30}(\{[^}\n]{1,30}\})?\s*(2>&1\s*)?\|\s*["']/
        // eval of a form hash element or of param()
        $eval1 = /\beval\s*\(?\s*\$\w{1,20}\s*\{\s*['"]?\w{1,30}['"]?\s*\}/
        $eval2 = /\beval\s*\(?\s*(\$\w{1,20}->)?param\s*\(\s*['"]\w{1,30}['"]\s*\)/
    condition:
        filesize < 200KB and any of ($perl*) and any of ($src*) and any of ($pipe*, $eval*)
}
