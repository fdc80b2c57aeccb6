/*
  Whole PHP shell kits recognised by the traits they bundle: a console that runs commands and
  reports on the host, a file manager that uploads, edits and deletes anywhere, reverse and bind
  shells, mass mailers and database consoles. One trait alone is ordinary; a kit carries many of
  them in the same page, so each rule asks for several independent traits together.

  scan 1: the file is a shell kit (cleaned by hand: a kit may sit inside a real page).
*/

rule php_kit_command_console
{
    meta:
        description = "PHP shell kit: runs commands from the request and reports on the host"
        scan = 1
    strings:
        $c1 = /\bshell_exec\s*\(\s*\$/
        $c2 = /\bpassthru\s*\(\s*\$/
        $c3 = /\bsystem\s*\(\s*\$/
        $c4 = /\bpopen\s*\(\s*\$/
        $c5 = /\bproc_open\s*\(\s*\$/
        $c6 = /[^_>:\w]exec\s*\(\s*\$\w{1,20}\s*,\s*\$/
        $r1 = "$_POST" ascii
        $r2 = "$_GET" ascii
        $r3 = "$_REQUEST" ascii
        $h1 = "php_uname" ascii
        $h2 = "posix_getpwuid" ascii
        $h3 = "disable_functions" ascii
        $h4 = "safe_mode" ascii
        $h5 = "getmyuid" ascii
        $h6 = "disk_free_space" ascii
        $h7 = "/etc/passwd" ascii
        $h8 = "uname -a" ascii
        $h9 = "get_current_user" ascii
        $php = "<?"
    condition:
        $php and 2 of ($c*) and any of ($r*) and 2 of ($h*)
}

rule php_kit_trait_score
{
    meta:
        description = "PHP shell kit: many web-shell traits in one page (host report, commands, uploads, sockets)"
        scan = 1
    strings:
        $t1 = "posix_getpwuid" ascii
        $t2 = "disable_functions" ascii
        $t3 = "safe_mode" ascii nocase
        $t4 = "shell_exec" ascii
        $t5 = "passthru" ascii
        $t6 = "proc_open" ascii
        $t7 = "fsockopen" ascii
        $t8 = "/bin/sh" ascii
        $t9 = "move_uploaded_file" ascii
        $t10 = "/etc/passwd" ascii
        $t11 = "uname -a" ascii
        $t12 = "netstat -" ascii
        $t13 = "php_uname" ascii
        $t14 = "fileperms" ascii
        $t15 = "getmyuid" ascii
        $t16 = "mysql_connect" ascii
        $t17 = "ps aux" ascii
        $t18 = "open_basedir" ascii
        $t19 = "base64_decode" ascii
        $t20 = "cmd.exe" ascii nocase
        $t21 = "/etc/shadow" ascii
        $t22 = "whoami" ascii
        $php = "<?"
        $req = /\$_(POST|GET|REQUEST|COOKIE|FILES)\s*\[/
    condition:
        $php and $req and 9 of ($t*)
}

rule php_kit_file_manager
{
    meta:
        description = "PHP file manager kit: lists, uploads, edits, renames and deletes files named by the request"
        scan = 1
    strings:
        $up = "move_uploaded_file" ascii
        $del1 = /\bunlink\s*\(\s*\$/
        $del2 = /\brmdir\s*\(\s*\$/
        $ren = /\brename\s*\(\s*\$/
        $chmod = /\bchmod\s*\(\s*\$/
        $perm1 = "fileperms" ascii
        $perm2 = "posix_getpwuid" ascii
        $perm3 = "fileowner" ascii
        $list1 = /\b(opendir|scandir|glob)\s*\(\s*\$/
        $write = /\b(fwrite|file_put_contents|fputs)\s*\(\s*\$/
        $req = /\$_(POST|GET|REQUEST)\s*\[/
        $php = "<?"
        $cmd = /\b(shell_exec|passthru|system|popen|proc_open)\s*\(\s*\$/
        $host = /\b(php_uname|getcwd|disk_total_space)\s*\(/
    condition:
        $php and $req and $up and ($del1 or $del2) and $ren and $chmod and 2 of ($perm*) and $list1 and $write and ($cmd or $host)
}

rule php_kit_reverse_shell
{
    meta:
        description = "PHP reverse or bind shell: a socket wired to a command interpreter"
        scan = 1
    strings:
        $sock = /\b(fsockopen|socket_create|stream_socket_client|stream_socket_server|socket_bind)\s*\(/
        $sh = /["'](\/bin\/(ba|z|k|c)?sh|cmd(\.exe)?)(\s+-[ic])?\s*["']/
        $run = /\b(proc_open|shell_exec|passthru|system|popen|exec)\s*\(/
        $pipe = /\b(STDIN|fgets|socket_read|fread)\b/
        $php = "<?"
    condition:
        $php and $sock and $sh and $run and $pipe
}

rule php_kit_perl_c_dropper
{
    meta:
        description = "PHP shell kit writing a Perl or C back-connect program to disk and starting it"
        scan = 1
    strings:
        $perl = /use\s+Socket;/
        $c = "#include <sys/socket.h>" ascii
        $b64 = /\bbase64_decode\s*\(\s*\$/
        $write = /\b(fwrite|fputs|file_put_contents)\s*\(/
        $run = /\b(shell_exec|passthru|system|popen|proc_open|exec)\s*\(\s*["'](perl|gcc|\/tmp\/|\.\/)/
        $php = "<?"
    condition:
        $php and ($perl or $c or $b64) and $write and $run
}

rule php_kit_mass_mailer
{
    meta:
        description = "PHP mass mailer: sends request-supplied messages to a request-supplied list of addresses"
        scan = 3
    strings:
        $mail = /\bmail\s*\(\s*\$\w{1,30}\s*,\s*\$\w{1,30}\s*,\s*\$/
        $list1 = /explode\s*\(\s*["'](\\n|\\r\\n)["']\s*,\s*\$_POST\s*\[/
        $list2 = /\$_POST\s*\[\s*['"](emaillist|mailist|maillist|emails|list|to)['"]\s*\]/ nocase
        $loop = /\b(foreach|for|while)\s*\(/
        $from = /\$_POST\s*\[\s*['"](from|realname|sender|frommail|replyto|subject)['"]\s*\]/ nocase
        $php = "<?"
    condition:
        $php and $mail and ($list1 or $list2) and $loop and $from
}

rule php_kit_database_console
{
    meta:
        description = "PHP database console: connects with request-supplied credentials and runs request-supplied queries"
        scan = 1
    strings:
        $conn = /\b(mysql_connect|mysqli_connect|pg_connect|mssql_connect|new\s+mysqli|new\s+PDO)\s*\(\s*\$_(POST|GET|REQUEST)\s*\[/
        $query = /\b(mysql_query|mysqli_query|pg_query|mssql_query)\s*\([^;]{0,30}\$_(POST|GET|REQUEST)\s*\[/
        $dump = /\b(SHOW\s+TABLES|SHOW\s+DATABASES)\b/ nocase
        $php = "<?"
    condition:
        $php and ($conn or $query) and $dump
}

rule php_request_value_called
{
    meta:
        description = "PHP code calls a function whose name comes from the request"
        scan = 1
    strings:
        // The call starts a statement or an operand. In a rendering, where variables show their
        // values, a request value may land in front of a parenthesis inside a printed string.
        $call = /[;{}\n@=(?:&|]\s*\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\][ \t]{0,2}\(/
        $brace = /[;{}\n@=(?:&|]\s*\$\{\s*['"]_(GET|POST|REQUEST|COOKIE)['"]\s*\}\s*\[[^\]\n]{1,40}\][ \t]{0,2}\(/
    condition:
        any of them
}

rule php_variable_called_with_request
{
    meta:
        description = "PHP code passes request data to a function named by a variable"
        scan = 1
    strings:
        // A call that starts a statement, with the request value right after the parenthesis.
        // A rendering joins interpolated strings, so a variable may end up glued to the name of
        // a function called inside an expression ("$dir" . sha1(...) shows as $dirsha1(...)).
        $call = /[;{}\n@][ \t]*\$\w{1,30}[ \t]{0,2}\((@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        $brace = /[;{}\n@][ \t]*\$\w{1,30}[ \t]{0,2}\((@\s*)?\$\{\s*['"]_(GET|POST|REQUEST|COOKIE)/
        $php = "<?"
    condition:
        $php and any of ($call, $brace)
}

rule php_callback_runs_code
{
    meta:
        description = "PHP code hands assert or request data to a callback-taking function"
        scan = 1
    strings:
        $cb_assert = /\b(array_map|array_filter|array_walk(_recursive)?|usort|uasort|uksort|call_user_func(_array)?|register_shutdown_function|register_tick_function|array_u?(diff|intersect)_u?(assoc|key)|iterator_apply|forward_static_call(_array)?|array_reduce|ob_start|set_error_handler|set_exception_handler)\s*\([^;]{0,160}["']\s*(a|\\x61|\\141)(s|\\x73|\\163)(s|\\x73|\\163)(e|\\x65|\\145)(r|\\x72|\\162)(t|\\x74|\\164)\s*["']/ nocase
        $req_first = /\b(array_map|call_user_func(_array)?|register_shutdown_function|register_tick_function)\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[/
        $req_second = /\b(usort|uasort|uksort|array_filter|array_walk|array_reduce)\s*\(\s*\$\w{1,30}\s*,\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        $php = "<?"
    condition:
        $php and ($cb_assert or $req_first or $req_second)
}

rule php_eval_modifier_replace
{
    meta:
        description = "PHP code replaces text with the evaluating /e modifier or its multibyte form"
        scan = 1
    strings:
        $preg = /\bpreg_replace\s*\(\s*["'][^"'\n]{1,80}\/[imsxuADSUX]{0,6}e[imsxuADSUX]{0,6}["']\s*,/
        $preg_req = /\bpreg_replace\s*\(\s*\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        // The pattern quoted inside its own quotes: '\'a\'e' is the pattern 'a' with modifier e.
        $preg_quote = /\bpreg_replace\s*\(\s*'\\'[^'\\\n]{1,80}\\'[imsxuADSUX]{0,6}e[imsxuADSUX]{0,6}'\s*,/
        $mb = /\bmb_ereg(i)?_replace\s*\([^;]{1,120},\s*["'][a-z]{0,4}e[a-z]{0,4}["']\s*\)/
    condition:
        any of them
}

rule php_machine_named_obfuscation
{
    meta:
        description = "PHP code hidden behind machine-made names of O and 0 or of I and l, decoding itself at run time"
        scan = 2
    strings:
        $o1 = "$OOO" ascii
        $o2 = "$OO0" ascii
        $o3 = "$O0O" ascii
        $o4 = "$O00" ascii
        $i1 = "$III" ascii
        $i2 = "$IIl" ascii
        $i3 = "$IlI" ascii
        $i4 = "$Ill" ascii
        $i5 = "$lII" ascii
        $i6 = "$llI" ascii
        $file = "__FILE__" ascii
        $dec = /\b(base64_decode|urldecode|gzinflate|strtr|eval)\b/
        $php = "<?"
    condition:
        $php and $dec and ((#o1 + #o2 + #o3 + #o4) > 6 or (#i1 + #i2 + #i3 + #i4 + #i5 + #i6) > 6) and
        ($file or (#o1 + #o2 + #o3 + #o4 + #i1 + #i2 + #i3 + #i4 + #i5 + #i6) > 20)
}

rule php_built_names_called
{
    meta:
        description = "PHP code builds a function name from pieces, XOR or character codes and calls it with request data"
        scan = 1
    strings:
        $xor1 = "'^'" ascii
        $xor2 = "\"^\"" ascii
        $pieces = /('as|"as|'ass|"ass|'asse|"asse|'ev|"ev|'eva|"eva|'cre|"cre|'crea|"crea|'creat|"creat|'base|"base|'bas|"bas|'gzin|"gzin|'gzinf|"gzinf|'str_ro|"str_ro|'sys|"sys|'syst|"syst|'shell_|"shell_|'pass|"pass|'passt|"passt)['"]\s*\.\s*['"]/
        $chr = /\bchr\s*\(\s*\d{2,3}\s*\)\s*\.\s*chr\s*\(\s*\d{2,3}\s*\)/
        $subst = /\bsubstr_replace\s*\(\s*["'][a-z]{2,8}["']/
        $req1 = "_POST" ascii
        $req2 = "_GET" ascii
        $req3 = "_REQUEST" ascii
        $req4 = "_COOKIE" ascii
        $php = "<?"
    condition:
        filesize < 4KB and $php and any of ($req*) and (any of ($xor*) or $pieces or $chr or $subst)
}

rule php_small_upload_door
{
    meta:
        description = "Small PHP page that saves any uploaded file where the request says"
        scan = 1
    strings:
        $move = /\b(move_uploaded_file|copy)\s*\(\s*\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]tmp_name['"]\s*\]\s*,[^;\n]{0,80}\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]name['"]/
        $form = /enctype\s*=\s*["']?multipart\/form-data/ nocase
        $php = "<?"
    condition:
        filesize < 3KB and $php and $move and $form
}

rule php_eval_hidden_code
{
    meta:
        description = "PHP code evaluates text decoded at run time or reassembled from pieces"
        scan = 2
    strings:
        $tag = /\beval\s*\(\s*["']\?>["']\s*\.\s*\(?\s*(base64_decode|gzinflate|gzuncompress|str_rot13|gzdecode)\s*\(/
        $split = /\beval\s*\(\s*["'][^"'\n]{0,20}["']?\s*\.?\s*["']?(gzin|base|str_r)["']\s*\.\s*["']/
        $split2 = /\beval\s*\(\s*["']\\?\$\w{1,10}\s*=\s*(gzin|base6|str_r)["']\s*\.\s*["']/
        $code_var = /\beval\s*\(\s*\$\w{1,30}\s*\(\s*\$\w{1,30}\s*\(\s*\$\w{1,30}\s*\(/
    condition:
        any of them
}

rule php_form_request_to_command
{
    meta:
        description = "PHP page with a form that copies a request value into a variable and runs it as a command"
        scan = 1
    strings:
        $assign = /\$\w{1,30}\s*=\s*[^;=\n]{0,60}\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        $run = /\b(system|passthru|shell_exec|popen|proc_open)\s*\(\s*(@\s*)?\$\w{1,30}/
        $run_exec = /[^_>:\w]exec\s*\(\s*(@\s*)?\$\w{1,30}\s*,/
        $tick = /(=|echo|print)\s*`\$\w{1,30}`/
        $form = /<form/ nocase
        $php = "<?"
    condition:
        $php and $assign and ($run or $run_exec or $tick) and $form
}

rule php_form_request_to_eval
{
    meta:
        description = "PHP page with a form that copies a request value into a variable and evaluates it"
        scan = 1
    strings:
        $assign = /\$\w{1,30}\s*=\s*[^;=\n]{0,60}\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        $eval = /\b(eval|assert)\s*\(\s*(@\s*)?((stripslashes|base64_decode|trim)\s*\(\s*)?\$\w{1,30}\s*\)/
        $eval_tag = /\beval\s*\(\s*["']\?>["']\s*\.\s*\$\w{1,30}/
        $form = /(<form|<textarea)/ nocase
        $php = "<?"
    condition:
        $php and $assign and ($eval or $eval_tag) and $form
}

rule php_created_function_unpacks_argument
{
    meta:
        description = "PHP code creates a function that unpacks its encoded argument and evaluates it"
        scan = 2
    strings:
        // Packed kits pass their whole page to such a function. The body is often assembled from
        // quoted pieces; the decoded rendering joins them again.
        $body = /create_function\s*\([^\n]{0,100}(eval|\?>)[^\n]{0,60}\b(gzinflate|gzuncompress|gzdecode|bzdecompress)\s*\(\s*base64_decode\s*\(\s*\$\w{1,20}\s*\)/
    condition:
        $body
}

rule php_substitution_table_unpacker
{
    meta:
        description = "PHP code evaluates text decoded through a character substitution table"
        scan = 2
    strings:
        // A table mapping every letter and digit onto another, a loop swapping the characters of
        // an encoded blob through it, and eval of the helper's result.
        $pair_sq = /'[0-9A-Za-z]'=>'[0-9A-Za-z]',/
        $pair_dq = /"[0-9A-Za-z]"=>"[0-9A-Za-z]",/
        $swap = /\[\$\w{1,10}\]\]\)\s?\?\s?\$\w{1,30}\[\$\w{1,30}\[\$\w{1,10}\]\]\s?:/
        $eval = /\beval\s*(\/\*[^*\n]{0,20}\*\/\s*)?\(\s*\w{1,30}\s*\(\s*\$\w{1,30}\s*,\s*\$\w{1,30}\s*\)\s*\)/
        $php = "<?"
    condition:
        $php and #pair_sq + #pair_dq > 10 and $swap and $eval
}

rule php_framework_request_to_command
{
    meta:
        description = "PHP code runs a command or code taken straight from a framework's request object"
        scan = 1
    strings:
        // Written without blanks, as such code is: the object's name then gives a rare atom.
        $plain = /(system|passthru|shell_exec|exec|popen|proc_open|pcntl_exec|eval|assert)\(\$request->(get|getParam|getPost|getQuery|input|query|post|param|getVar|getString|getRaw)\(['"]/
        $member = /(system|passthru|shell_exec|exec|popen|proc_open|pcntl_exec|eval|assert)\(\$this->request->(get|getParam|getPost|getQuery|input|query|post|param|getVar|getString|getRaw)\(['"]/
    condition:
        any of them
}

rule php_include_escaped_path
{
    meta:
        description = "PHP code includes a file whose path is written entirely in escape sequences"
        scan = 1
    strings:
        // Injected loaders hide the path of their payload (often named like an icon or image).
        $inc = /\b(include|require)(_once)?\s*\(?\s*"(\\x[0-9a-fA-F]{2}|\\[0-7]{3})[^"\\\n]{0,2}(\\x[0-9a-fA-F]{2}|\\[0-7]{3})[^"\\\n]{0,2}(\\x[0-9a-fA-F]{2}|\\[0-7]{3})[^"\\\n]{0,2}(\\x[0-9a-fA-F]{2}|\\[0-7]{3})[^"\\\n]{0,2}(\\x[0-9a-fA-F]{2}|\\[0-7]{3})[^"\\\n]{0,2}(\\x[0-9a-fA-F]{2}|\\[0-7]{3})/
    condition:
        $inc
}

rule php_names_from_character_codes
{
    meta:
        description = "PHP code spells its function names as character codes: byte lists unpacked with pack, a character function named by its own codes, or letters picked from an alphabet"
        scan = 1
    strings:
        // pack itself is often called through a variable holding its name
        $pack = /\(\s*['"]c\*['"]\s*,\s*(0x[0-9a-fA-F]{2}|\d{2,3})\s*,\s*(0x[0-9a-fA-F]{2}|\d{2,3})\s*,\s*(0x[0-9a-fA-F]{2}|\d{2,3})\s*,\s*(0x[0-9a-fA-F]{2}|\d{2,3})\s*,/
        $chr_of_chr = /chr\s*\(\s*99\s*\)\s*\.\s*chr\s*\(\s*104\s*\)\s*\.\s*chr\s*\(\s*114\s*\)/
        $alphabet = /=\s*["']abcdefghijklmnopqrstuvwxyz["']\s*;/
        $pick = /\]\.\$\w{1,20}[\[{]\d{1,2}[\]}]\.\$\w{1,20}[\[{]\d{1,2}[\]}]\.\$/
        $php = "<?"
    condition:
        $php and (#pack > 2 or $chr_of_chr or ($alphabet and #pick > 3))
}

rule php_variables_named_by_decoder
{
    meta:
        description = "PHP code names its variables through a decoding function at run time"
        scan = 2
    strings:
        // global ${decode("...")}: no variable of the file has a readable name.
        $global = "global ${" ascii
        $php = "<?"
    condition:
        $php and #global > 5
}

rule php_created_function_from_decoders
{
    meta:
        description = "PHP code calls create_function through a variable on text unpacked by decoders held in variables"
        scan = 2
    strings:
        $maker = /=\s*["']?create_function["']?\s*;/
        $call1 = /\$\w{1,20}\('', \$\w{1,20}\(\$\w{1,20}\(/
        $call2 = /\$\w{1,20}\("", \$\w{1,20}\(\$\w{1,20}\(/
    condition:
        $maker and any of ($call*)
}

rule php_remote_script_fetcher
{
    meta:
        description = "PHP page that downloads a script from a fixed address and saves it beside itself under the same name"
        scan = 3
    strings:
        $url1 = "(\"http://" ascii
        $url2 = "('http://" ascii
        $url3 = "(\"https://" ascii
        $url4 = "('https://" ascii
        $name = "PATHINFO_BASENAME" ascii
        $save1 = "file_put_contents(" ascii
        $save2 = "copy(" ascii
        $get1 = "curl_exec(" ascii
        $get2 = "file_get_contents(" ascii
        $php = "<?"
    condition:
        filesize < 16KB and $php and $name and any of ($url*) and any of ($save*) and any of ($get*)
}

rule php_code_from_offset_pairs
{
    meta:
        description = "PHP code reassembled from a scrambled text by a list of offset and length pairs, then run"
        scan = 2
    strings:
        $pick = /substr\s*\(\s*\$\w{1,20}\s*,\s*\$\w{1,20}\s*\[\s*\(\s*\$\w{1,20}\s*\*\s*2\s*\)\s*\]\s*,\s*\$\w{1,20}\s*\[\s*\(\s*\$\w{1,20}\s*\*\s*2\s*\)\s*\+/
        $pairs = /explode\s*\([^,\n]{1,30},\s*'\d{1,5},\d{1,3},\d{1,5},\d{1,3},\d{1,5},\d{1,3},\d{1,5},\d{1,3},/
        $php = "<?"
    condition:
        $php and $pick and $pairs
}

rule php_split_decoder_name_evaluated
{
    meta:
        description = "PHP code writes base64_decode in quoted pieces and evaluates what it decodes"
        scan = 2
    strings:
        // Cuts inside the name only: a cut right after "base" or "base64" would make every
        // base64 call an atom hit.
        $s1 = /["']b["']\s*\.\s*["']ase6/
        $s2 = /["']ba["']\s*\.\s*["']se6/
        $s3 = /["']bas["']\s*\.\s*["']e6/
        $s4 = /["']base6["']\s*\.\s*["']4_/
        $eval = /\beval\s*\(/ nocase
        $php = "<?"
    condition:
        filesize < 1MB and $php and any of ($s*) and $eval
}

rule php_hex_named_function_table
{
    meta:
        description = "PHP code keeps the names of its file and command functions as hexadecimal text and calls them decoded"
        scan = 1
    strings:
        $h1 = "667772697465" ascii nocase  // fwrite
        $h2 = "666f70656e" ascii nocase  // fopen
        $h3 = "66696c657065726d73" ascii nocase  // fileperms
        $h4 = "63686d6f64" ascii nocase  // chmod
        $h5 = "7068705f756e616d65" ascii nocase  // php_uname
        $h6 = "66696c655f7075745f636f6e74656e7473" ascii nocase  // file_put_contents
        $h7 = "66696c655f6765745f636f6e74656e7473" ascii nocase  // file_get_contents
        $h8 = "6d6f76655f75706c6f616465645f66696c65" ascii nocase  // move_uploaded_file
        $h9 = "7368656c6c5f65786563" ascii nocase  // shell_exec
        $h10 = "69735f7772697461626c65" ascii nocase  // is_writable
        $h11 = "7363616e646972" ascii nocase  // scandir
        $h12 = "756e6c696e6b" ascii nocase  // unlink
        $h13 = "72656e616d65" ascii nocase  // rename
        $h14 = "6d6b646972" ascii nocase  // mkdir
        $h15 = "676574637764" ascii nocase  // getcwd
        $h16 = "73797374656d" ascii nocase  // system
        $h17 = "7061737374687275" ascii nocase  // passthru
        $h18 = "70726f635f6f70656e" ascii nocase  // proc_open
        $h19 = "706f7369785f6765747077756964" ascii nocase  // posix_getpwuid
        $h20 = "6f70656e646972" ascii nocase  // opendir
        $h21 = "72656164646972" ascii nocase  // readdir
        $h22 = "66696c6573697a65" ascii nocase  // filesize
        $h23 = "6261736536345f6465636f6465" ascii nocase  // base64_decode
        $h24 = "68746d6c7370656369616c6368617273" ascii nocase  // htmlspecialchars
        $unhex = /\b(hexdec|hex2bin)\s*\(|\bpack\s*\(\s*['"]H\*/
        $php = "<?"
    condition:
        $php and $unhex and 6 of ($h*)
}

rule php_kit_pasted_list_mailer
{
    meta:
        description = "PHP mass mailer: sends one message to every line of an address list pasted into its form"
        scan = 3
    strings:
        $php = "<?"
        $split = /\b(explode|split|preg_split)\s*\(\s*["'](\\n|\\r\\n|\/\\n\/|\/\[\\r\\n\]\+\/|\/\\r\?\\n\/)["']\s*,\s*(trim\s*\(\s*)?\$\w{1,30}/
        $mail = /mail\(\s*(trim\s*\()?\$\w{1,30}(\[\s*\$\w{1,10}\s*\])?\s*\)?\s*,/
        $list = /<textarea[^>]{0,200}name\s*=\s*\\?["']?\w{1,30}/ nocase
        $req = /(\$_POST|\$_GET|\$_REQUEST)\s*\[/
    condition:
        filesize < 64KB and $php and $split and $mail and $list and $req
}
