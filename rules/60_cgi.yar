/*
  Perl and Python CGI backdoors: scripts that run the command a request names, and reverse
  shells that wire a system shell to an outgoing socket.
*/

rule perl_cgi_command_shell
{
    meta:
        description = "Perl CGI command shell: runs a command taken from the request"
        scan = 6
    strings:
        $perl1 = /^#!\s*\S{0,40}perl/
        $perl2 = /\bus[e]\s+CGI\b/
        $src1 = /\bparam\s*\(\s*['"]\w{1,30}['"]\s*\)/
        $src2 = /\$ENV\s*\{\s*['"]?QUERY_STRING['"]?\s*\}/
        $src3 = /\bread\s*\(\s*STDIN\s*,/
        $run_param = /(\bsystem|\bexec|\beval|\bqx|`)\s*[\(\{\/]?\s*(\$\w{1,20}->)?param\s*\(/
        $run_var1 = /\b(system|exec)[ \t]*(\([ \t]*)?["']?\$\w{1,20}/
        $run_var2 = /`\$\w{1,20}[^`\n]{0,20}`/
        $run_var3 = /\bqx\s*[\(\{\/]\s*\$\w{1,20}/
        $run_var4 = /\bopen\s*\(\s*\w{1,20}\s*,\s*["']\$\w{1,20}[^"'\n]{0,10}\|["']/
        $echo = /print[^;\n]{0,40}(<pre>|Content-type)/ nocase
    condition:
        // A command taken through a variable only counts in a small script: large CGI tools
        // mention commands and variables side by side in their help texts.
        filesize < 200KB and any of ($perl*) and any of ($src*) and
        ($run_param or (filesize < 32KB and any of ($run_var*) and $echo))
}

rule python_cgi_command_shell
{
    meta:
        description = "Python CGI command shell: runs a command taken from the request"
        scan = 6
    strings:
        $cgi1 = /\bimport\s+cgi\b/
        $cgi2 = /os\.environ\s*(\[|\.get\s*\()\s*['"]QUERY_STRING['"]/
        $form = /\.getvalue\s*\(|\.getfirst\s*\(/
        $direct = /(os\.system|os\.popen|subprocess\.(call|run|Popen|check_output|getoutput)|\beval|\bexec)\s*\([^)\n]{0,60}\.(getvalue|getfirst)\s*\(/
        $run = /(os\.system|os\.popen|subprocess\.(getoutput|getstatusoutput))\s*\(\s*\w{1,20}\s*\)/
        $shell_true = /subprocess\.\w{1,20}\s*\(\s*\w{1,20}\s*,[^)\n]{0,60}shell\s*=\s*True/
    condition:
        filesize < 200KB and any of ($cgi*) and $form and ($direct or $run or $shell_true)
}

rule script_reverse_shell
{
    meta:
        description = "Perl or Python reverse shell: duplicates a socket onto the standard streams of a shell"
        scan = 6
    strings:
        $py_sock = /socket\.socket\s*\(/
        $py_dup = /os\.dup2\s*\(\s*\w{1,20}\.fileno\s*\(\s*\)\s*,\s*[012]\s*\)/
        $py_sh = /(\/bin\/(ba)?sh|pty\.spawn)/
        $pl_sock = /\bsocket\s*\(\s*\w{1,20}\s*,\s*PF_INET/
        $pl_dup = /open\s*\(\s*STD(IN|OUT|ERR)\s*,\s*['"]\s*[+<>]{1,2}&\s*\w{1,20}['"]\s*\)/
        $pl_sh = /exec\s*\(?\s*['"]\/bin\/(ba)?sh/
    condition:
        filesize < 200KB and (($py_sock and $py_dup and $py_sh) or ($pl_sock and $pl_dup and $pl_sh))
}
