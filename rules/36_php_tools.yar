/*
  PHP tools an intruder leaves behind besides a shell: database consoles and tunnels, file
  managers of the old unguarded kind, pages reading files around the host's restrictions or
  running commands past disabled functions, network tools and the like. Each rule ties the
  tool's purpose to its input: the request (or a form) names what the tool acts on.

  scan 1: cleaned by hand (a tool may sit inside a real page).
*/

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
        description = "PHP command console: runs the command typed in its form, keeping its working folder or host details alongside"
        scan = 1
    strings:
        $pwd = /\b(exec|shell_exec|system|passthru|popen)\s*\(\s*["'](pwd|whoami|id|uname\s+-a|hostname)["']\s*[,)]/
        $redir = /\b(system|passthru|shell_exec|exec|popen)\s*\(\s*"\$\w{1,30}\s[^"\n]{0,40}2>&1/
        $run = /\b(system|passthru|shell_exec|popen|proc_open)\s*\(\s*"?\$\w{1,30}"?\s*[,)]/
        $chdir = /\bchdir\s*\(\s*\$\w{1,30}\s*\)/
        $up_global = /\bmove_uploaded_file\s*\(\s*\$\w{1,30}\s*,\s*\$\w{1,30}\s*\)/
        $form = /<form/ nocase
        $php = "<?"
    condition:
        $php and $form and ((($pwd or $chdir or $up_global) and $run) or $redir)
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

rule php_tool_session_console_page
{
    meta:
        description = "PHP shell page of the session-console family: every error is kept in the console output held in the session"
        scan = 1
    strings:
        $out = /\$_SESSION\s*\[\s*['"]output['"]\s*\]\s*\.=\s*\$errstr/
        $handler = "set_error_handler" ascii
        $php = "<?"
    condition:
        $php and $out and $handler
}

rule php_tool_address_gate
{
    meta:
        description = "PHP page that answers 'not found' to every visitor but a hard-coded list of addresses"
        scan = 1
    strings:
        $ips = /\$\w{1,30}\s*=\s*array\s*\(\s*["']\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}["']/
        $addr = /\$_SERVER\s*\[\s*["']REMOTE_ADDR["']\s*\]\s*==/
        $nf = /header\s*\(\s*["']HTTP\/1\.[01] 404 Not Found["']\s*\)\s*;\s*(die|exit)/
        $php = "<?"
    condition:
        $php and $ips and $addr and $nf
}

rule php_tool_file_download_browser
{
    meta:
        description = "PHP file browser: lists any directory and sends any file the request names"
        scan = 1
    strings:
        $dir = /\$\w{1,30}\s*=\s*[^;\n]{0,30}\$_(GET|POST|REQUEST)\s*\[\s*["'](dir|d|path|folder)["']\s*\]/
        $file = /\$\w{1,30}\s*=\s*[^;\n]{0,30}\$_(GET|POST|REQUEST)\s*\[\s*["'](file|f|download|dl)["']\s*\]/
        $send = /\breadfile\s*\(\s*\$\w{1,30}\s*\)/
        $att = "Content-Disposition: attachment" ascii nocase
        $list = /\b(opendir|scandir|glob)\s*\(/
        $php = "<?"
    condition:
        $php and $dir and $file and $send and $att and $list
}

rule php_tool_dns_lookup_page
{
    meta:
        description = "PHP network tool page: resolves whatever name or address its form is given"
        scan = 1
    strings:
        $q1 = /\b(dns_get_record|gethostbyaddr|gethostbynamel?|checkdnsrr|getmxrr)\s*\(\s*\$_(GET|POST|REQUEST)\s*\[/
        $q2 = /\b(dns_get_record|gethostbyaddr|gethostbynamel?)\s*\(\s*\$\w{1,30}\s*,\s*\$\w{1,30}\[\$/
        $form = /<form/ nocase
        $php = "<?"
    condition:
        $php and $form and any of ($q*)
}
rule php_tool_location_report_mail
{
    meta:
        description = "PHP code mailing out the page's whereabouts on the server (path, host, referrer) collected from the request"
        scan = 3
    strings:
        $srv = /\$_SERVER\s*\[\s*['"](HTTP_REFERER|DOCUMENT_ROOT|SCRIPT_FILENAME|SERVER_ADDR|PATH_TRANSLATED|SERVER_SOFTWARE|HTTP_HOST|REQUEST_URI|PHP_SELF)['"]\s*\]/
        $to = /\$\w{1,20}\s*=\s*["'][\w.+-]{1,40}@[\w-]{1,30}\.[a-z.]{2,10}["']\s*;\s*(@\s*)?mail\s*\(\s*\$\w{1,20}\s*,/
        $mail_from = /\bmail\s*\(\s*\$\w{1,20}\s*,\s*\$\w{1,20}\s*,\s*\$\w{1,20}\s*,\s*["']From:\s*\$/
        $php = "<?"
    condition:
        $php and ($to or $mail_from) and #srv >= 4
}
rule php_tool_socket_code_loader
{
    meta:
        description = "PHP stager: connects out, reads a length-prefixed block of code from the socket and evaluates it"
        scan = 1
    strings:
        $conn = /\b(stream_socket_client|fsockopen|socket_connect)\b/
        $len = /\bunpack\s*\(\s*["']N\w{0,10}["']\s*,\s*\$/
        $read = /\b(fread|socket_read|stream_get_contents|fgets)\s*\(\s*\$/
        $run1 = /\beval\s*\(\s*\$\w{1,30}\s*\)/
        $run2 = /\bcreate_function\s*\(\s*["']{2}\s*,\s*\$\w{1,30}\s*\)/
        $php = "<?"
    condition:
        $php and $conn and $len and $read and any of ($run*)
}

rule php_tool_port_relay
{
    meta:
        description = "PHP relay: listens on a port, accepts clients and connects them onward (proxy or port forward)"
        scan = 1
    strings:
        $bind = /\bsocket_bind\s*\(\s*\$/
        $listen = /\bsocket_listen\s*\(\s*\$/
        $accept = /\bsocket_accept\s*\(\s*\$/
        $connect = /\bsocket_connect\s*\(\s*\$/
        $select = /\b(socket_select|stream_select)\s*\(/
        $php = "<?"
    condition:
        $php and all of ($bind, $listen, $accept, $connect, $select)
}

rule php_tool_socket_command_loop
{
    meta:
        description = "PHP back-connect console: reads commands from a socket, runs them and writes the output back"
        scan = 1
    strings:
        $conn = /\b(fsockopen|stream_socket_client|socket_connect|stream_socket_accept|socket_accept)\s*\(/
        $loop = /\bwhile\s*\(\s*!\s*feof\s*\(\s*\$\w{1,30}\s*\)/
        $get = /\$\w{1,30}\s*=\s*(trim\s*\(\s*)?(fgets|fread|socket_read)\s*\(\s*\$\w{1,30}\s*,/
        $put = /\b(fputs|fwrite|socket_write)\s*\(\s*\$\w{1,30}\s*,[^;\n]{0,40}\b(shell_exec|system|passthru|exec|popen)\s*\(\s*\$\w{1,30}/
        $php = "<?"
    condition:
        $php and $conn and $get and ($put or ($loop and $put))
}

rule php_tool_socket_reuse_launcher
{
    meta:
        description = "PHP page starting a local program with the visitor's own address and port, to take over its connection"
        scan = 1
    strings:
        $run = /\b(system|exec|passthru|shell_exec|popen|proc_open)\s*\([^;]{0,80}\$_SERVER\s*\[\s*['"]REMOTE_ADDR['"]\s*\][^;]{0,40}\$_SERVER\s*\[\s*['"]REMOTE_PORT['"]\s*\]/
        $php = "<?"
    condition:
        $php and $run
}

rule php_tool_port_scanner
{
    meta:
        description = "PHP port scanner: tries a list of ports on hosts the request names and reports the open ones"
        scan = 1
    strings:
        $probe = /\bfsockopen\s*\(\s*\$\w{1,30}\s*,\s*\$\w{1,30}\s*,\s*\$\w{1,30}\s*,\s*\$\w{1,30}\s*,\s*(\$\w{1,30}|\d(\.\d{1,3})?)\s*\)/
        $loop = /\b(foreach|for)\s*\(/
        $open = /(port|\$\w{1,30})\W{1,12}(is\s+)?open\b/ nocase
        $req = /\$_(GET|POST|REQUEST)\s*\[/
        $php = "<?"
    condition:
        $php and $probe and $loop and $open and $req
}

rule php_tool_http_tunnel
{
    meta:
        description = "PHP HTTP tunnel: connects to a host named by the request and relays traffic with CONNECT, READ, FORWARD commands"
        scan = 1
    strings:
        $conn = /\b(socket_connect|fsockopen|stream_socket_client)\s*\(/
        $v1 = /case\s+["']CONNECT["']/
        $v2 = /case\s+["']DISCONNECT["']/
        $v3 = /case\s+["']READ["']/
        $v4 = /case\s+["']FORWARD["']/
        $php = "<?"
    condition:
        $php and $conn and 3 of ($v*)
}

rule php_tool_config_grabber
{
    meta:
        description = "PHP config grabber: walks the users of /etc/passwd to reach other sites' configuration files and their passwords"
        scan = 1
    strings:
        $passwd = /\b(fopen|file|file_get_contents|readfile)\s*\(\s*["']\/etc\/passwd["']/
        $home1 = /["']\/home\/["']\s*\.\s*\$\w{1,30}\s*\.\s*["']\/public_html/
        $home2 = /["']\/home\/\$\w{1,30}\/public_html/
        $home3 = /["']\/home\/\{\$\w{1,30}\}\/public_html/
        $cfg1 = "wp-config.php" ascii
        $cfg2 = "configuration.php" ascii
        $cfg3 = "config.inc.php" ascii
        $cfg4 = /["']config\.php["']/
        $use1 = /\bsymlink\s*\(\s*\$/
        $use2 = /\bstrstr\s*\(\s*\$\w{1,30}\s*,\s*["']pass/
        $use3 = /\b(ftp_connect|ftp_login)\s*\(/
        $php = "<?"
    condition:
        $php and $passwd and any of ($home*) and any of ($cfg*) and any of ($use*)
}

rule php_tool_symlink_farm
{
    meta:
        description = "PHP page linking the server's root or other users' site folders into its own folder to read them over the web"
        scan = 1
    strings:
        $root = /\bsymlink\s*\(\s*["']\/["']\s*,/
        $home = /\bsymlink\s*\(\s*["']\/home\/["']?\s*\.?\s*\$/
        $ht1 = "Options Indexes FollowSymLinks" ascii nocase
        $ht2 = /Options\s+(\+|all)/ nocase
        $passwd = "/etc/passwd" ascii
        $php = "<?"
    condition:
        $php and ($root or $home) and ($passwd or any of ($ht*))
}

rule php_tool_writable_dir_finder
{
    meta:
        description = "PHP page walking the directories the request names and reporting which ones it may write to"
        scan = 1
    strings:
        $walk = /\b(opendir|scandir)\s*\(\s*\$/
        $w = /\bis_writ(e)?able\s*\(\s*\$\w{1,30}\s*\.\s*["']\/["']\s*\.\s*\$/
        $req = /\$_(GET|POST|REQUEST)\s*\[\s*["'](dir|path|d)["']\s*\]/
        $php = "<?"
    condition:
        $php and $walk and $w and $req
}

rule php_tool_post_file_editor
{
    meta:
        description = "PHP file editor: shows any file in a text box and saves back whatever the form posts for it"
        scan = 1
    strings:
        $show = /<textarea[^\n]{0,200}(file_get_contents|htmlspecialchars\s*\(\s*file_get_contents)\s*\(\s*\$/ nocase
        $save = /\bfile_put_contents\s*\(\s*\$\w{1,30}\s*,\s*\$\w{1,30}\s*\)/
        $req = /\$_(POST|GET|REQUEST)\s*\[\s*['"](file|path|filename|p|f)['"]\s*\]/
        $list = /\b(opendir|scandir)\s*\(\s*\$/
        $php = "<?"
    condition:
        $php and $show and $save and $req and $list
}

rule php_tool_uploader_chosen_target
{
    meta:
        description = "PHP uploader: stores the uploaded file under a name the request gives, or straight as a script page"
        scan = 1
    strings:
        $dst_req = /\b(copy|move_uploaded_file)\s*\(\s*\$(HTTP_POST_FILES|_FILES)\s*\[[^\]\n]{1,30}\]\s*\[\s*['"]tmp_name['"]\s*\]\s*,\s*\$_(POST|GET|REQUEST)\s*\[/
        $dst_script = /\b(copy|move_uploaded_file)\s*\([^;\n]{1,80},\s*["'][^"'\n$]{1,60}\.(php\d?|phtml|asp|aspx|jsp)["']\s*\)/
        $form = /enctype\s*=\s*["']?multipart\/form-data/ nocase
        $php = "<?"
    condition:
        $php and $form and any of ($dst*)
}

rule php_tool_path_reader
{
    meta:
        description = "Small PHP page listing the directory or printing the file whose path the request gives"
        scan = 1
    strings:
        $take = /\$\w{1,30}\s*=\s*\$_(GET|POST|REQUEST)\s*\[[^\]\n]{1,30}\]\s*;/
        $list = /\bopendir\s*\(\s*\$\w{1,30}\s*\)/
        $read = /\bfopen\s*\(\s*\$\w{1,30}\s*,\s*["']rb?["']\s*\)/
        $size = /\bfread\s*\(\s*\$\w{1,30}\s*,\s*filesize\s*\(\s*\$/
        $php = "<?"
    condition:
        filesize < 4KB and $php and $take and $list and $read and $size
}

rule php_tool_request_file_writer
{
    meta:
        description = "PHP page writing request text into a file the request names"
        scan = 1
    strings:
        $open = /\bfopen\s*\(\s*\{?\s*\$_(POST|GET|REQUEST)\s*\[[^\]\n]{1,30}\]\s*\}?\s*,\s*["'][wa]\+?b?["']\s*\)/
        $write = /\b(fwrite|fputs)\s*\(\s*\$\w{1,30}\s*,\s*(stripslashes\s*\(\s*)?\$(_(POST|GET|REQUEST)\s*\[|\w{1,30})/
        $php = "<?"
    condition:
        $php and $open and $write
}

rule php_tool_index_defacer
{
    meta:
        description = "PHP defacer: overwrites the site's index page with its own message"
        scan = 1
    strings:
        $open = /\bfopen\s*\(\s*["'](\.\.\/)*index\.(php|html?)["']\s*,\s*["']w/
        $put = /\bfile_put_contents\s*\(\s*["'](\.\.\/)*index\.(php|html?)["']\s*,/
        $write = /\b(fwrite|fputs)\s*\(/
        $msg = /(hacked|owned|defaced)\s+by/ nocase
        $php = "<?"
    condition:
        $php and (($open and $write) or $put) and $msg
}

rule php_tool_iis_site_enumerator
{
    meta:
        description = "PHP page reading the web server's site list and paths through its management objects"
        scan = 1
    strings:
        $com = /new\s+COM\s*\(\s*["']IIS:\/\/localhost\/w3svc/ nocase
        $php = "<?"
    condition:
        $php and $com
}

rule php_tool_ftp_admin_escalation
{
    meta:
        description = "PHP page talking to a local FTP server's admin port to add a user that may run programs"
        scan = 1
    strings:
        $conn = /\bfsockopen\s*\(\s*["'](127\.0\.0\.1|localhost)["']/
        $maint = "SITE MAINTENANCE" ascii
        $setup = "-SETUSERSETUP" ascii
        $php = "<?"
    condition:
        $php and $conn and $maint and $setup
}

rule php_tool_multi_upload_own_name
{
    meta:
        description = "Small PHP page saving a batch of uploads under the names the client sent, beside itself"
        scan = 1
    strings:
        $store = /\bmove_uploaded_file\s*\(\s*\$_FILES\s*\[[^\]\n]{1,30}\]\s*\[\s*["']tmp_name["']\s*\]\s*\[\s*\$\w{1,20}\s*\]\s*,\s*\$_FILES\s*\[[^\]\n]{1,30}\]\s*\[\s*["']name["']\s*\]\s*\[\s*\$\w{1,20}\s*\]\s*\)/
        $php = "<?"
    condition:
        filesize < 4KB and $php and $store
}

rule php_tool_database_dump_all_tables
{
    meta:
        description = "Small standalone PHP page walking every table of a database and dumping its schema and rows"
        scan = 1
    strings:
        $conn = /\b(mysql_connect|mysqli_connect|mysql_pconnect)\s*\(/
        $tables = /\b(mysql_query|mysqli_query)\s*\(\s*(\$\w{1,30}\s*,\s*)?["']show\s+tables["']/ nocase
        $create = /\b(mysql_query|mysqli_query)\s*\(\s*(\$\w{1,30}\s*,\s*)?["']show\s+create\s+table\s+`?\$\w{1,30}/ nocase
        $rows = /\b(mysql_query|mysqli_query)\s*\(\s*(\$\w{1,30}\s*,\s*)?["']select\s+\*\s+from\s+`?\$\w{1,30}/ nocase
        $class = /\bclass\s+\w{1,40}/
        $php = "<?"
    condition:
        filesize < 8KB and $php and $conn and $tables and $create and $rows and not $class
}

rule php_tool_database_credential_dumper
{
    meta:
        description = "PHP page pulling user names and passwords out of a database in request-sized slices, detached from the client"
        scan = 1
    strings:
        $detach = /\bignore_user_abort\s*\(/
        $nolimit = /\bset_time_limit\s*\(\s*0\s*\)/
        $conn = /\b(mysql_connect|mysqli_connect|mysql_pconnect)\s*\(/
        $range = /\bintval\s*\(\s*\$_(GET|POST|REQUEST)\s*\[/
        $creds = /select\s+[\w,`\s]{0,60}\bpass(word|wd)?\b[\w,`\s]{0,60}\bfrom\b[^;\n]{1,60}\blimit\s*["']\s*\./ nocase
        $php = "<?"
    condition:
        filesize < 16KB and $php and $detach and $nolimit and $conn and $range and $creds
}

rule php_tool_session_file_reader
{
    meta:
        description = "PHP page walking the shared session directory and printing other visitors' session files"
        scan = 1
    strings:
        $dir = /\b(opendir|scandir|glob)\s*\(\s*(["']\/(var\/lib\/php\d?\/sessions?|tmp)\/?["']|session_save_path\s*\(\s*\))/
        $sess = /["']sess_/
        $read = /\b(fopen|file_get_contents|file|readfile)\s*\(\s*["']\/(var\/lib\/php\d?\/sessions?|tmp)\/(sess_)?\$\w{1,30}/
        $php = "<?"
    condition:
        filesize < 64KB and $php and $dir and $sess and $read
}

rule php_tool_postgresql_file_console
{
    meta:
        description = "PHP PostgreSQL console with ready-made queries for password hashes and server-side file reads"
        scan = 1
    strings:
        $conn = /\bpg_p?connect\s*\(\s*\$/
        $q = /\bpg_query\s*\(\s*(\$\w{1,30}\s*,\s*)?\$\w{1,30}\s*\)/
        $a1 = /\bfrom\s+pg_shadow\b/ nocase
        $a2 = /\bpg_(file_read|read_file|read_binary_file|ls_dir)\s*\(\s*'/
        $a3 = /\bcopy\s+\w{1,30}\s+from\s+program\b/ nocase
        $a4 = /\blo_import\s*\(\s*'\//
        $php = "<?"
    condition:
        $php and $conn and $q and 2 of ($a*)
}

rule php_tool_file_manager_runs_chosen_file
{
    meta:
        description = "PHP file manager that runs the file picked in its listing by feeding its path to a shell"
        scan = 1
    strings:
        $run = /\b(exec|system|passthru|shell_exec|popen|proc_open)\s*\(\s*["']echo\s+\\?["']?\.\/["']\s*\.\s*basename\s*\(\s*\$\w{1,30}\s*\)\s*\.\s*["']\\?["']?\s*\|\s*\/bin\/(ba)?sh["']/
        $list = /\b(opendir|scandir)\s*\(\s*\$/
        $write = /\bfopen\s*\(\s*\$\w{1,30}\s*,\s*["'][wa]b?["']\s*\)/
        $del = /\b(unlink|rmdir)\s*\(\s*\$/
        $php = "<?"
    condition:
        $php and $run and $list and ($write or $del)
}

rule php_tool_disabled_function_memory_bypass
{
    meta:
        description = "PHP exploit corrupting the interpreter's memory to call the command function the host disabled"
        scan = 1
    strings:
        $sys_name = /\b0x6d6574737973\b/ nocase
        $std_name = /\b0x647261646e617473\b/ nocase
        $ptr1 = /\bfu[n]ct[i]on\s+(str2ptr|ptr2str|leak|write)\s*\(/
        $ptr2 = /\bpack\s*\(\s*["']Q/
        $ptr3 = /\bunpack\s*\(\s*["']Q/
    condition:
        ($sys_name or $std_name) and any of ($ptr*)
}

rule php_tool_sql_query_page
{
    meta:
        description = "Small PHP page logging in with posted database credentials and running the query the request carries"
        scan = 1
    strings:
        $u = /(\$_POST|\$_GET|\$_REQUEST)\s*\[\s*["'](user|username|login|dbuser)["']\s*\]/
        $p = /(\$_POST|\$_GET|\$_REQUEST)\s*\[\s*["'](pass|password|passwd|dbpass)["']\s*\]/
        $take = /\$\w{1,30}\s*=\s*\$_(POST|GET|REQUEST)\s*\[\s*["'](query|sql|q|sqlquery)["']\s*\]\s*;/
        $conn = /\b(mysql_connect|mysqli_connect|mysql_pconnect)\s*\(\s*\$/
        $run = /\b(mysql_query|mysqli_query)\s*\(\s*(\$\w{1,30}\s*,\s*)?"?\$\w{1,30}"?\s*\)/
        $cols = /\b(mysql_field_name|mysqli_fetch_field|mysql_num_fields|mysqli_num_fields)\s*\(/
        $php = "<?"
    condition:
        filesize < 16KB and $php and $u and $p and $take and $conn and $run and $cols
}

rule php_tool_cms_admin_creator
{
    meta:
        description = "PHP page that plants an administrator account with fixed credentials in a CMS"
        scan = 1
    strings:
        // Through the CMS's own model: a back-office user saved, then a role granting all.
        $mage_user = /getModel\s*\(\s*['"]admin\/user['"]\s*\)/
        $mage_role = /getModel\s*\(\s*['"]admin\/(roles|rules)['"]\s*\)/
        $mage_all = /setResources\s*\(\s*array\s*\(\s*['"]all['"]/
        // Through the blog API: a user created with literal name and password made administrator.
        $wp_create = /\bwp_(create|insert)_user\s*\(\s*['"][^'"\n]{1,64}['"]\s*,\s*['"][^'"\n]{1,64}['"]/
        $wp_insert = "wp_insert_user(" ascii
        $wp_pass = /['"]user_pass['"]\s*=>\s*['"][^'"\n]{1,64}['"]/
        $wp_role1 = /set_role\s*\(\s*['"]administrator['"]/
        $wp_role2 = /['"]role['"]\s*=>\s*['"]administrator['"]/
        // Straight into the tables: a users row, then capabilities or a group that make it admin.
        $sql_insert = "INSERT INTO" ascii nocase
        $sql_user1 = "user_login" ascii
        $sql_user2 = "`username`" ascii
        $sql_user3 = "(username," ascii
        // The serialized capability list naming administrator, or the row putting the user into
        // the super-user group (8).
        $sql_caps = /capabilities['"`]?\s*,\s*['"]a:1:\{s:13:\\?["']administrator/
        $sql_group = /group_map[`'"]?[^;]{0,300},\s*['"]?8['"]?\s*\)/
        $php = "<?"
    condition:
        $php and (
            ($mage_user and $mage_role and $mage_all) or
            (any of ($wp_role*) and ($wp_create or ($wp_insert and $wp_pass))) or
            ($sql_insert and any of ($sql_user*) and any of ($sql_caps, $sql_group)))
}

rule php_tool_console_settings_file
{
    meta:
        description = "Settings of a web command console: its users, shell aliases and home directory, guarded by a PHP exit"
        scan = 1
    strings:
        $guard = /^;?\s*<\?php\s+(die|exit)\s*\(/
        $users = "[users]" ascii
        $aliases = "[aliases]" ascii
        $alias = /\n\s*ls\s*=\s*"ls\s+-/
        $home = /\nhome-directory\s*=/
    condition:
        filesize < 32KB and $guard and $users and $aliases and ($alias or $home)
}

rule php_tool_reverse_shell_launcher
{
    meta:
        description = "PHP page with a form sending an address and a port to a reverse-shell script"
        scan = 1
    strings:
        $target = /reverse[-_ ]?shell[\w.-]{0,30}\.php/ nocase
        $form = "<form" ascii nocase
        $php = "<?"
    condition:
        filesize < 64KB and $php and $form and $target
}

rule php_tool_mysql_udf_loader
{
    meta:
        description = "PHP page carrying a native library as a SQL hex literal to load into MySQL as a user-defined function"
        scan = 1
    strings:
        $pe = /["']0x4d5a[0-9a-fA-F]{200}/
        $elf = /["']0x7f454c46[0-9a-fA-F]{200}/
        $udf1 = "soname" ascii nocase
        $udf2 = "dumpfile" ascii nocase
        $udf3 = /udf\.(dll|so)\b/ nocase
        $php = "<?"
    condition:
        $php and ($pe or $elf) and any of ($udf*)
}

rule php_tool_sql_file_reader
{
    meta:
        description = "PHP database console that also reads server files through MySQL's LOAD_FILE"
        scan = 1
    strings:
        $load = /load_file\s*\(\s*'"\s*\.\s*(addslashes\s*\(\s*|mysql_real_escape_string\s*\(\s*)?\$\w{1,30}/ nocase
        $conn = /\bmysql_connect\s*\(\s*\$\w{1,30}/
        $dbs1 = "mysql_list_dbs(" ascii
        $dbs2 = "SHOW DATABASES" ascii nocase
        $drop1 = "mysql_drop_db(" ascii
        $drop2 = "DROP DATABASE" ascii nocase
        $php = "<?"
    condition:
        $php and $load and $conn and any of ($dbs*) and any of ($drop*)
}
