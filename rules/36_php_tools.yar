/*
  PHP tools an intruder leaves behind besides a shell: database consoles and tunnels, file
  managers of the old unguarded kind, pages reading files around the host's restrictions or
  running commands past disabled functions, network tools and the like. Each rule ties the
  tool's purpose to its input: the request (or a form) names what the tool acts on.

  scan 1: cleaned by hand (a tool may sit inside a real page).
*/

rule php_tool_database_console
{
    meta:
        description = "PHP database console: connects with credentials from a form and runs whatever query it is given"
        scan = 1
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
        scan = 1
    strings:
        $h = /\$_(POST|GET|REQUEST|COOKIE)\s*\[\s*["']?(host|server|dbhost|db_host|hostname|servername|sqlhost)["']?\s*\]/ nocase
        $u = /\$_(POST|GET|REQUEST|COOKIE)\s*\[\s*["']?(login|user|username|dbuser|db_user|sqllogin|sqluser)["']?\s*\]/ nocase
        $p = /\$_(POST|GET|REQUEST|COOKIE)\s*\[\s*["']?(pass|password|passwd|pwd|dbpass|db_pass|sqlpass)["']?\s*\]/ nocase
        $conn = /\b(mysql_connect|mysql_pconnect|mysqli_connect|pg_connect|pg_pconnect|mssql_connect|sqlsrv_connect|oci_connect)\s*\(/
        $q = /\b(mysql_query|mysqli_query|pg_query|mssql_query|sqlsrv_query|mysql_db_query|mysql_unbuffered_query)\s*\(\s*(\$\w{1,30}\s*,\s*)?(stripslashes\s*\(\s*)?"?\$\w{1,30}(\[[^\]]{1,20}\])?"?\s*[,)]/
        $php = "<?"
    condition:
        $php and $h and $u and $p and $conn and $q
}

rule php_tool_old_file_manager
{
    meta:
        description = "PHP file manager of the unguarded kind: lists, writes, deletes and runs what the form names"
        scan = 1
    strings:
        $list = /\b(opendir|scandir|readdir)\s*\(\s*["(]?\$/
        $del = /\b(unlink|rmdir)\s*\(\s*"?\$/
        $mk = /\bmkdir\s*\(\s*"?\$/
        $open_w = /\bfopen\s*\(\s*"?\$[^;\n]{0,60},\s*["'][wa]\+?b?["']/
        $write = /\b(fwrite|fputs)\s*\(\s*\$/
        $run1 = /\b(system|passthru|shell_exec|exec|popen)\s*\(\s*"?\$\w{1,30}"?\s*[,)]/
        $run2 = /\bpassthru\s*\(\s*\$\w{1,30}\s*\)/
        $up1 = /\bcopy\s*\(\s*\$\w{1,30}\s*,[^;\n]{0,60}\$\w{1,30}_name\b/
        $up2 = /\bmove_uploaded_file\s*\(/
        $info = /\bphpinfo\s*\(\s*\)/
        $form = /<form/ nocase
        $php = "<?"
    condition:
        $php and $form and $list and $del and $mk and $open_w and $write and
        (any of ($run*) or any of ($up*)) and (any of ($run*) or $info)
}

rule php_tool_restriction_bypass_reader
{
    meta:
        description = "PHP page reading files around the host's restrictions (zlib or curl file wrappers, restored ini settings)"
        scan = 1
    strings:
        $zlib = /\bcopy\s*\(\s*["']compress\.zlib:\/\/["']\s*\.\s*\$/
        $curl = /CURLOPT_URL\s*,\s*["']file:[^"']{0,12}["']\s*\.\s*\$/
        $ini = /\bini_restore\s*\(\s*["'](safe_mode|open_basedir)/
        $req = /\$_(POST|GET|REQUEST)\s*\[/
        $form = /<form/ nocase
        $php = "<?"
    condition:
        $php and any of ($zlib, $curl, $ini) and ($req or $form)
}

rule php_tool_preload_bypass
{
    meta:
        description = "PHP page loading its own library into a helper process (LD_PRELOAD) to run commands past disabled functions"
        scan = 1
    strings:
        $env1 = /\bputenv\s*\(\s*["']LD_PRELOAD=/
        $env2 = /["']LD_PRELOAD["']\s*=>\s*["'$]/
        $trigger = /\b(mail|mb_send_mail|error_log|imap_mail|mail_send)\s*\(/
        $php = "<?"
    condition:
        $php and any of ($env*) and $trigger
}

rule php_tool_form_command_console
{
    meta:
        description = "PHP command console: runs the command typed in its form and reports who and where it runs"
        scan = 1
    strings:
        $pwd = /\b(exec|shell_exec|system|passthru|popen)\s*\(\s*["'](pwd|whoami|id|uname\s+-a|hostname)["']\s*[,)]/
        $redir = /\b(system|passthru|shell_exec|exec|popen)\s*\(\s*"\$\w{1,30}\s[^"\n]{0,40}2>&1/
        $run = /\b(system|passthru|shell_exec|popen|proc_open)\s*\(\s*"?\$\w{1,30}"?\s*[,)]/
        $form = /<form/ nocase
        $php = "<?"
    condition:
        $php and $form and (($pwd and $run) or $redir)
}

rule php_tool_listing_file_editor
{
    meta:
        description = "PHP file manager: browses directories and edits, creates and deletes the files its form names"
        scan = 1
    strings:
        $list = /\b(opendir|scandir)\s*\(\s*["(]?\$/
        $del = /\bunlink\s*\(\s*"?\$/
        $rmd = /\brmdir\s*\(\s*"?\$/
        $mk = /\bmkdir\s*\(\s*"?\$/
        $open_w = /\bfopen\s*\(\s*"?\$[^;\n]{0,60},\s*["'][wa]\+?b?["']/
        $write = /\b(fwrite|fputs)\s*\(\s*\$/
        $open_r = /\bfopen\s*\(\s*"?\$[^;\n]{0,60},\s*["']r\+?b?["']/
        $info = /\bphpinfo\s*\(\s*\)/
        $up = /\bcopy\s*\(\s*\$\w{1,30}\s*,[^;\n]{0,60}\$\w{1,30}_name\b/
        $textarea = /<textarea/ nocase
        $form = /<form/ nocase
        $php = "<?"
    condition:
        $php and $form and $textarea and $list and $del and $rmd and $mk and $open_w and $write and $open_r and ($info or $up)
}
