/*
  Whole-file PHP web shells: pages whose purpose is to give a remote user a command console, a
  file manager, an upload door or a reverse shell. Each rule needs several independent traits of
  such a tool, never one line alone, because a hit here means the whole file is deleted; a single
  injected line is left to the one-shot rules that cut it out.

  scan 6: the file is a web shell as a whole; scan 1 for a packed kit, whose content the rule
  cannot see, so it is cleaned by hand.
*/

rule php_shell_command_console
{
    meta:
        description = "PHP command console: request data runs as a system command, with server fingerprinting"
        scan = 6
    strings:
        $exec_req = /\b(system|passthru|shell_exec|exec|popen|proc_open)\s*\([^;]{0,80}\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $exec_tick = /(=|echo|print|\(|return)\s*`[^`\n]{0,40}\$_(GET|POST|REQUEST|COOKIE)\s*\[[^`\n]{0,60}`/
        $info1 = /\bphp_uname\s*\(/ nocase
        $info2 = /\bposix_getpwuid\s*\(/ nocase
        $info3 = "uname -a" nocase
        $info4 = /\bgetmyuid\s*\(/ nocase
        $info5 = "disable_functions" nocase
        $info6 = /\bdisk_free_space\s*\(/ nocase
        $info7 = "whoami" nocase
        $form = /(<form|<textarea|<input)\b/ nocase
    condition:
        filesize < 400KB and any of ($exec*) and 2 of ($info*) and $form
}

rule php_shell_file_manager
{
    meta:
        description = "PHP file manager: files named by the request are read, written, renamed and deleted"
        scan = 6
    strings:
        $op_unlink = /\b(unlink|rmdir)\s*\(\s*((urldecode|base64_decode|stripslashes)\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[/ nocase
        $op_rename = /\b(rename|copy)\s*\(\s*((urldecode|base64_decode|stripslashes)\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[/ nocase
        $op_chmod = /\b(chmod|touch|chown)\s*\(\s*((urldecode|base64_decode|stripslashes)\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[/ nocase
        $op_write = /\b(file_put_contents|fopen)\s*\(\s*((urldecode|base64_decode|stripslashes)\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[/ nocase
        $op_read = /\b(file_get_contents|readfile|highlight_file|show_source|file)\s*\(\s*((urldecode|base64_decode|stripslashes)\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[/ nocase
        $op_mkdir = /\bmkdir\s*\(\s*((urldecode|base64_decode|stripslashes)\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[/ nocase
        $list = /\b(scandir|opendir|glob)\s*\(/ nocase
        $up = /\bmove_uploaded_file\s*\(/ nocase
    condition:
        filesize < 400KB and 3 of ($op*) and $list and $up
}

rule php_shell_uploader
{
    meta:
        description = "PHP upload door: stores an uploaded file under the name the client chose"
        scan = 6
    strings:
        $store = /\b(move_uploaded_file|copy)\s*\(\s*\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]?tmp_name['"]?\s*\]\s*,\s*(\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]?name['"]?\s*\]|\$_(GET|POST|REQUEST)\s*\[[^\]\n]{1,40}\])\s*\)/ nocase
        $form = /enctype\s*=\s*['"]?multipart\/form-data/ nocase
    condition:
        filesize < 64KB and $store and $form
}

rule php_shell_reverse_connect
{
    meta:
        description = "PHP reverse shell: connects out and wires a system shell to the socket"
        scan = 6
    strings:
        $sock = /\b(fsockopen|pfsockopen|stream_socket_client|socket_connect)\s*\(/ nocase
        $sh1 = /['"]\/bin\/(ba|z|da)?sh( -i)?['"]/
        $sh2 = /['"](cmd|cmd\.exe|powershell)['"]/ nocase
        $sh3 = /(\/bin\/(ba)?sh|cmd\.exe) -i/
        $run = /\b(proc_open|popen|shell_exec|passthru|system|exec)\s*\(/ nocase
        $pipe = /\b(array\s*\(|\[)\s*0\s*=>\s*\$\w{1,20}\s*,\s*1\s*=>\s*\$\w{1,20}/
        $loop = /\b(fread|fgets|socket_read|stream_get_contents)\s*\(\s*\$(sock|s|conn|socket|fp)\b/ nocase
    condition:
        filesize < 200KB and $sock and any of ($sh*) and $run and ($pipe or $loop or $sh3)
}

rule php_shell_split_eval_loader
{
    meta:
        description = "Packed PHP shell: code made at run time hides eval and its decoders in string pieces"
        scan = 1
    strings:
        $ev1 = /('ev'|'ev"|"ev'|"ev")\s*\.\s*['"]al/
        $ev2 = /['"]e['"]\s*\.\s*('val|"val)\b/
        $ev3 = /['"]eva['"]\s*\.\s*['"]l\b/
        $dec1 = /gz['"]\s*\.\s*['"](in|un|de)/
        $dec2 = /ba['"]\s*\.\s*['"]se6/
        $dec3 = /bas['"]\s*\.\s*['"]e6/
        $dec4 = /base['"]\s*\.\s*['"]64/
        $dec5 = /['"]_de['"]\s*\.\s*['"]co/
    condition:
        filesize < 1MB and any of ($ev*) and any of ($dec*)
}

rule php_shell_request_keyed_loader
{
    meta:
        description = "Packed PHP shell: a request value keys the byte-wise decryption of a blob that is inflated and run"
        scan = 1
    strings:
        $byte = /chr\s*\(\s*\(\s*ord\s*\(\s*\$\w{1,30}\s*\[\s*\$\w{1,30}\s*\]\s*\)\s*[-+^]\s*ord\s*\(\s*\$\w{1,30}\s*\[\s*\$\w{1,30}\s*\]\s*\)\s*\)\s*%\s*256\s*\)/ nocase
        $key = /\$_(COOKIE|POST|GET|REQUEST|SERVER)\s*\[/
        $inflate = /gz(inflate|uncompress|decode)\s*\(\s*\$/ nocase
        $run1 = /create_function\s*\(\s*(''|"")\s*,\s*\$\w{1,30}\s*\)/ nocase
        $run2 = /\beval\s*\(\s*\$\w{1,30}\s*\)/ nocase
    condition:
        filesize < 1MB and $byte and $key and $inflate and any of ($run*)
}
