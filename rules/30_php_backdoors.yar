/*
  PHP backdoor code inside a file: request data reaching code or command execution in forms the
  one-shot rules do not cut cleanly, and encoding layers wrapped around eval. The file may be a
  real page with the backdoor added, so these findings are cleaned by hand, never deleted.

  scan 1: request data reaches execution; scan 2: encoded or packed code is evaluated;
  scan 3: a mailer or dropper that serves an intruder.
*/

rule php_backdoor_request_eval
{
    meta:
        description = "PHP code evaluates request data (eval, assert, create_function)"
        scan = 1
    strings:
        $eval = /\beval\s*\([^;]{0,80}\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $eval_header = /\beval\s*\([^;]{0,80}\$_SERVER\s*\[\s*['"]HTTP_/ nocase
        $assert = /\bassert\s*\(\s*(@\s*)?((base64_decode|str_rot13|stripslashes|urldecode|rawurldecode|trim|strrev)\s*\(\s*)*\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $create = /\bcreate_function\s*\([^;]{0,40},[^;]{0,80}\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $session = /\b(eval|assert)\s*\(\s*(@\s*)?\$_SESSION\s*\[/ nocase
        $input = /\b(eval|assert)\s*\(\s*(@\s*)?((base64_decode|str_rot13|gzinflate|stripslashes|urldecode|trim)\s*\(\s*)*(file_get_contents\s*\(\s*['"]php:\/\/input|\$HTTP_RAW_POST_DATA|getenv\s*\(\s*['"]HTTP_)/ nocase
    condition:
        any of them
}

rule php_backdoor_request_exec
{
    meta:
        description = "PHP code runs a system command taken from the request"
        scan = 1
    strings:
        $call = /\b(system|passthru|shell_exec|popen|proc_open|pcntl_exec)\s*\([^;]{0,80}\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $exec = /[^_>:\w]exec\s*\(\s*(@\s*)?((base64_decode|str_rot13|stripslashes|urldecode|rawurldecode|trim|strrev)\s*\(\s*)*\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $tick = /(=|echo|print|\(|return)\s*`[^`\n]{0,40}\$_(GET|POST|REQUEST|COOKIE)\s*\[[^`\n]{0,60}`/
    condition:
        any of them
}

rule php_backdoor_small_command_page
{
    meta:
        description = "Small PHP page that copies a request value into a variable and runs it as a command"
        scan = 1
    strings:
        $assign = /\$\w{1,20}\s*=\s*\(?\s*(@\s*)?((stripslashes|trim|urldecode|base64_decode)\s*\(\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        $run = /\b(system|passthru|shell_exec|popen|proc_open)\s*\(\s*(@\s*)?\$\w{1,20}\s*[,)]/ nocase
        $run_exec = /[^_>:\w]exec\s*\(\s*(@\s*)?\$\w{1,20}\s*[,)]/ nocase
        $php = "<?"
    condition:
        filesize < 4KB and $php and $assign and ($run or $run_exec)
}

rule php_backdoor_request_body_eval
{
    meta:
        description = "Small PHP agent that decodes or decrypts the raw request body and evaluates it"
        scan = 1
    strings:
        $input = /php:\/\/input|\$HTTP_RAW_POST_DATA/ nocase
        $decode = /\b(openssl_decrypt|mcrypt_decrypt|base64_decode|gzinflate|gzuncompress|str_rot13)\s*\(/ nocase
        $eval = /\b(eval|assert)\s*\(/ nocase
    condition:
        filesize < 32KB and $input and $decode and $eval
}

rule php_backdoor_request_callback
{
    meta:
        description = "PHP code calls a function named by the request, directly or through a callback"
        scan = 1
    strings:
        // Only where a call can start: a string that merely ends with the value, as in a
        // JSONP reply ('...' . $_GET['callback'] . '('), must not count.
        $direct = /([;{}\n=(,]|echo|print|return)\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*\(/
        $callback = /\b(call_user_func(_array)?|array_map|register_shutdown_function|register_tick_function|forward_static_call(_array)?|preg_replace_callback|iterator_apply|set_error_handler|set_exception_handler|ob_start|spl_autoload_register)\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $sort = /\b(usort|uasort|uksort|array_filter|array_walk|array_walk_recursive|array_reduce|preg_replace_callback)\s*\([^;]{0,80}\$_(GET|POST|REQUEST|COOKIE)[^;]{0,80}['"](assert|system|passthru|shell_exec|exec|eval)['"]/ nocase
        $first = /\b(call_user_func(_array)?|array_map|register_shutdown_function)\s*\(\s*['"](assert|system|passthru|shell_exec|exec)['"]\s*,[^;]{0,80}\$_(GET|POST|REQUEST|COOKIE)/ nocase
        $preg_e = /\bpreg_replace\s*\(\s*['"][\/#!@|~%][^'"\n]{0,60}[\/#!@|~%][a-zA-Z]{0,5}e[a-zA-Z]{0,5}['"]\s*,[^;]{0,160}\$_(GET|POST|REQUEST|COOKIE)/ nocase
    condition:
        any of them
}

rule php_backdoor_hidden_superglobal
{
    meta:
        description = "PHP code spells a request array's name in pieces to hide what it runs"
        scan = 1
    strings:
        $concat = /\$\{\s*['"]_[A-Z]{0,5}['"]\s*\.\s*['"][A-Z]{1,6}['"]\s*\}/ nocase
        $escaped = /\$\{\s*"\\x5f\\x(47|50|52|43)/ nocase
        $globals = /\$GLOBALS\s*\[\s*['"]_[A-Z]{0,5}['"]\s*\.\s*['"][A-Z]{1,6}['"]\s*\]/ nocase
        $chr = /\$\{\s*chr\s*\(\s*95\s*\)\s*\./ nocase
        $run = /\b(eval|assert|system|passthru|shell_exec|exec|popen|call_user_func|create_function|array_map)\s*\(/ nocase
        $varcall = /\$\{\s*['"]_[A-Z]{0,5}['"]\s*\.[^;\n]{0,40}\}\s*\[[^\]\n]{1,40}\]\s*\(/
    condition:
        any of ($concat, $escaped, $globals, $chr) and ($run or $varcall)
}

rule php_backdoor_disguised_function_name
{
    meta:
        description = "PHP code disguises the name of a code or command runner and feeds it request data"
        scan = 1
    strings:
        $reversed = /\bstrrev\s*\(\s*['"](tressa|metsys|cexe_llehs|urhtssap|noitcnuf_etaerc|nepop|nepo_corp)['"]\s*\)/ nocase
        $rot13 = /\bstr_rot13\s*\(\s*['"](nffreg|flfgrz|furyy_rkrp|cnffgueh|perngr_shapgvba|cbcra|cebp_bcra)['"]\s*\)/ nocase
        $split = /('as|"as|'ass|"ass|'asse|"asse|'asser|"asser|'sy|"sy|'sys|"sys|'syst|"syst|'syste|"syste|'shell_|"shell_|'passt|"passt)['"]\s*\.\s*['"](sert|ert|rt|t|stem|tem|em|m|exec|hru)['"]/ nocase
        $hex_assert = "\\x61\\x73\\x73\\x65\\x72\\x74" nocase
        $hex_system = "\\x73\\x79\\x73\\x74\\x65\\x6d" nocase
        $b64_name = /\bbase64_decode\s*\(\s*['"](YXNzZXJ0|c3lzdGVt|c2hlbGxfZXhlYw|cGFzc3RocnU|cG9wZW4|Y3JlYXRlX2Z1bmN0aW9u)={0,2}['"]\s*\)/
        $padded = /\bstr_replace\s*\(\s*['"][^'"\n]{1,4}['"]\s*,\s*['"]{2}\s*,\s*['"]([^'"\n]{0,4})?a[^'"\n]{0,4}s[^'"\n]{0,4}s[^'"\n]{0,4}e[^'"\n]{0,4}r[^'"\n]{0,4}t['"]/ nocase
        // create_function spelled with filler characters that str_replace takes out again
        $padded_cf = /\bstr_replace\s*\(\s*['"][^'"\n]{1,4}['"]\s*,\s*['"]{2}\s*,\s*['"][^'"\n]{0,4}c[^'"\n]{0,4}r[^'"\n]{0,4}e[^'"\n]{0,4}a[^'"\n]{0,4}t[^'"\n]{0,4}e[^'"\n]{0,4}_[^'"\n]{0,4}f[^'"\n]{0,4}u[^'"\n]{0,4}n[^'"\n]{0,4}c[^'"\n]{0,4}t[^'"\n]{0,4}i[^'"\n]{0,4}o[^'"\n]{0,4}n[^'"\n]{0,4}['"]/ nocase
        $request = /\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        $request_split = /\$\{\s*['"]_[A-Z]{0,5}['"]\s*\./ nocase
    condition:
        $padded_cf or (any of ($reversed, $rot13, $split, $hex_assert, $hex_system, $b64_name, $padded) and
                       ($request or $request_split))
}

rule php_backdoor_include_wrapper
{
    meta:
        description = "PHP code includes code from the request body, an upload, a data: URL or a remote host"
        scan = 1
    strings:
        $wrapper = /\b(include|require)(_once)?\s*\(?\s*['"](php:\/\/input|data:(\/\/)?text\/plain;base64,)/ nocase
        $upload = /\b(include|require)(_once)?\s*\(?\s*\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]?tmp_name/ nocase
        $remote = /\b(include|require)(_once)?\s*\(?\s*['"](https?|ftp):\/\/[^'"\n]{4,200}['"]/ nocase
        $filter = /\b(include|require)(_once)?\s*\(?\s*['"]php:\/\/filter\/[^'"\n]{0,80}['"]\s*\.\s*\$_(GET|POST|REQUEST|COOKIE)/ nocase
    condition:
        any of them
}

rule php_backdoor_encoded_eval
{
    meta:
        description = "PHP code decodes a hidden payload and evaluates it"
        scan = 2
        option = 1
    strings:
        $layer = /\b(eval|assert)\s*\(\s*(@\s*)?(['"]\?>['"]\s*\.\s*)?(gzinflate|gzuncompress|gzdecode|base64_decode|str_rot13|strrev|hex2bin|convert_uudecode|rawurldecode|urldecode)\s*\(/ nocase
        $hex = /\b(eval|assert)\s*\(\s*(@\s*)?["'](\\x[0-9a-fA-F]{2}|\\[0-7]{3}){6}/
        $chr = /\b(eval|assert)\s*\(\s*(@\s*)?chr\s*\(\s*\d{1,3}\s*\)\s*\.\s*chr\s*\(/ nocase
        $pack = /\b(eval|assert)\s*\(\s*(@\s*)?pack\s*\(\s*['"]H\*['"]/ nocase
        $create = /\bcreate_function\s*\(\s*['"]['"]\s*,\s*(gzinflate|gzuncompress|base64_decode|str_rot13|strrev)\s*\(/ nocase
        $preg = /\bpreg_replace\s*\(\s*['"][\/#!@|~%][^'"\n]{0,60}[\/#!@|~%][a-zA-Z]{0,5}e[a-zA-Z]{0,5}['"]\s*,\s*['"]?(eval|assert|base64_decode|gzinflate)/ nocase
    condition:
        any of them
}

rule php_backdoor_mass_mailer
{
    meta:
        description = "PHP mailer that sends whatever the request says to whomever it names"
        scan = 3
    strings:
        $all_request = /\bmail\s*\(\s*(stripslashes\s*\(\s*|trim\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[[^\]\n]{1,40}\]\s*\)?\s*,\s*(stripslashes\s*\(\s*|trim\s*\(\s*|base64_decode\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[[^\]\n]{1,40}\]\s*\)?\s*,\s*(stripslashes\s*\(\s*|trim\s*\(\s*|base64_decode\s*\(\s*)?\$_(GET|POST|REQUEST)\s*\[/ nocase
        $list = /\bexplode\s*\(\s*["'](\\n|\\r\\n|,)["']\s*,\s*\$_(POST|GET|REQUEST)\s*\[[^\]\n]{1,40}\]/ nocase
        $send = /\bmail\s*\(\s*\$\w{1,20}\s*,\s*(stripslashes\s*\(\s*)?\$_(POST|GET|REQUEST)\s*\[[^\]\n]{1,40}\]\s*\)?\s*,\s*(stripslashes\s*\(\s*)?\$_(POST|GET|REQUEST)\s*\[/ nocase
    condition:
        $all_request or ($list and $send)
}

rule php_backdoor_remote_dropper
{
    meta:
        description = "PHP code writes code from a remote host or from the request into a PHP file"
        scan = 3
    strings:
        $drop = /\b(file_put_contents|fwrite)\s*\([^;]{0,120}\.(php|phtml|php5)['"][^;]{0,60}(file_get_contents|curl_exec)\s*\(\s*['"]https?:\/\// nocase
        $drop_post = /\bfile_put_contents\s*\(\s*[^,;]{0,120}\.(php|phtml|php5)['"]\s*,\s*(@\s*)?((base64_decode|stripslashes|urldecode|gzinflate)\s*\(\s*)*\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $drop_req = /\bfile_put_contents\s*\([^;]{0,120}(file_get_contents|curl_exec)\s*\(\s*\$_(GET|POST|REQUEST)\s*\[/ nocase
    condition:
        any of them
}

rule php_backdoor_user_callback_request
{
    meta:
        description = "PHP code hands request data to a comparison callback held in a variable (array_*_ukey/uassoc/udiff)"
        scan = 1
    strings:
        $keyed = /\barray_(intersect|diff)_u(key|assoc)\s*\(\s*array\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*=>[^;]{0,80},\s*\$\w{1,30}[^;]{0,40}\)\s*;/ nocase
        $valued = /\barray_u(intersect|diff)(_u?assoc)?\s*\(\s*array\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*\)\s*,[^;]{0,60},\s*\$\w{1,30}\s*\)/ nocase
    condition:
        any of them
}

rule php_backdoor_output_capture_eval
{
    meta:
        description = "PHP code echoes request data into an output buffer and then evaluates what it captured"
        scan = 1
    strings:
        $capture = /\bob_start\s*\(\s*function\s*\([^)]{0,40}\)\s*\{[^}]{0,120}\}\s*\)\s*;\s*(echo|print)\s*\(?\s*\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*\)?\s*;\s*ob_(end_)?(flush|clean)\s*\(\s*\)\s*;\s*(@\s*)?(assert|eval)\s*\(\s*\$\w{1,30}\s*\)/ nocase
    condition:
        $capture
}

rule php_backdoor_xsl_php_function
{
    meta:
        description = "XSL stylesheet calling PHP's code or command functions through php:function"
        scan = 1
    strings:
        $ns = /xmlns:\w{1,20}\s*=\s*["']http:\/\/php\.net\/xsl["']/
        $call = /\w{1,20}:function\s*\(\s*['"](assert|eval|system|passthru|shell_exec|exec|popen|proc_open|create_function|call_user_func)['"]/ nocase
    condition:
        $ns and $call
}

rule php_backdoor_globals_from_request_call
{
    meta:
        description = "small PHP file turning request parameters into variables and calling one as a function"
        scan = 1
    strings:
        $promote = /foreach\s*\(\s*array\s*\(\s*['"]_(POST|GET|REQUEST|COOKIE)['"][^)]{0,60}\)\s*as\s*\$\w{1,30}\s*\)\s*\{\s*foreach\s*\(\s*\$\$\w{1,30}\s*as\s*\$\w{1,30}\s*=>\s*\$\w{1,30}\s*\)/ nocase
        $reflect = /\bnew\s+ReflectionClass\s*\(/ nocase
        $trait = /\btrait\s+\w{1,30}\s*\{/
        $evalvar = /\b(eval|assert)\s*\(\s*\$\w{1,30}(\s*\.\s*\$\w{1,30}){0,3}\s*\)/ nocase
    condition:
        filesize < 2KB and $promote and ($reflect or $trait or $evalvar)
}

rule php_backdoor_runtime_callee_request
{
    meta:
        description = "PHP code calls a callee made at run time (closure, call result, superglobal picked by a variable) with request data"
        scan = 1
    strings:
        $invoke = /->\s*__invoke\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
        $from_callable = /\bClosure\s*::\s*fromCallable\s*\(\s*\$\w{1,30}\s*\)\s*->\s*__invoke\s*\(/ nocase
        $call_result = /\)\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*\)\s*;/
        $varvar_pair = /\$\{\s*\$\w{1,20}\s*\}\s*\[[^\]\n]{1,20}\]\s*\(\s*(@\s*)?\$\{\s*\$\w{1,20}\s*\}\s*\[[^\]\n]{1,20}\]\s*\)/
    condition:
        any of them
}

rule php_backdoor_variable_callback_request
{
    meta:
        description = "PHP code passes request data to array_map or call_user_func with a callback held in a variable or a bare name"
        scan = 1
    strings:
        $var_cb = /\b(array_map|call_user_func(_array)?)\s*\(\s*\$\w{1,30}\s*,\s*(\(\s*array\s*\)\s*)?(array\s*\(\s*)?(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]/
        $bare_cb = /\b(array_map|call_user_func(_array)?)\s*\(\s*(assert|system|passthru|shell_exec|exec)\s*,\s*(\(\s*array\s*\)\s*)?(array\s*\(\s*)?(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[/ nocase
    condition:
        any of them
}

rule php_backdoor_session_key_tunnel
{
    meta:
        description = "PHP encrypted-tunnel loader: a fixed 16-byte key kept in the session, request bytes XORed with it and the result run"
        scan = 1
    strings:
        $xor_key = /\$\w{1,20}\s*\[\s*\$i\s*\+\s*1\s*&\s*15\s*\]/ nocase
        $session_key = /\$_SESSION\s*\[[^\]\n]{1,40}\]\s*=/
        $run = /\b(eval|assert|create_function|openssl_decrypt)\s*\(/ nocase
    condition:
        filesize < 20KB and $xor_key and $session_key and $run
}

rule php_backdoor_name_from_own_path
{
    meta:
        description = "small PHP file cutting a function name out of its own file name and feeding it request data"
        scan = 1
    strings:
        $from_path = /\$\w{1,30}\s*=\s*substr\s*\(\s*(__FILE__|\$_SERVER\s*\[\s*['"](SCRIPT_FILENAME|PHP_SELF|SCRIPT_NAME)['"]\s*\])\s*,\s*-\d{1,2}\s*,\s*-?\d{1,2}\s*\)/ nocase
        $request = /\$_(GET|POST|REQUEST|COOKIE)\s*\[/
    condition:
        filesize < 1KB and $from_path and $request
}

rule php_backdoor_not_char_names
{
    meta:
        description = "small PHP file assembling names byte by byte from the bitwise NOT of string characters"
        scan = 1
    strings:
        $not_char = /\.=\s*~\s*\(?\s*\$\w{1,20}\s*[\{\[]\s*\$\w{1,20}\s*[\}\]]\s*\)?\s*;/
    condition:
        filesize < 4KB and #not_char > 4
}

rule php_backdoor_remote_poll_eval
{
    meta:
        description = "PHP code polling a remote address in a loop and evaluating whatever it returns"
        scan = 3
    strings:
        $poll = /while\s*\(\s*\$\w{1,30}\s*=\s*(@\s*)?(file_get_contents|curl_exec)\s*\([^;{]{0,80}\)\s*\)\s*\{\s*(@\s*)?(eval|assert)\s*\(\s*\$\w{1,30}\s*\)/ nocase
    condition:
        $poll
}

rule php_backdoor_encoded_script_dropper
{
    meta:
        description = "PHP code writes a base64-encoded Perl, Python or shell script to disk and runs it"
        scan = 3
    strings:
        $perl = "IyEvdXNyL2Jpbi9wZXJs"
        $perl_env = "IyEvdXNyL2Jpbi9lbnYgcGVyb"
        $python = "IyEvdXNyL2Jpbi9weXRob2"
        $python_env = "IyEvdXNyL2Jpbi9lbnYgcHl0aG9u"
        $sh = "IyEvYmluL3No"
        $bash = "IyEvYmluL2Jhc2"
        $decode = "base64_decode" nocase
        $write = /\b(fwrite|fputs|file_put_contents)\s*\(/ nocase
        $run = /\b(exec|system|passthru|shell_exec|popen|proc_open)\s*\(/ nocase
        // Kits starting the script by a literal command line are named by their kit rule.
        $run_literal = /\b(shell_exec|passthru|system|popen|proc_open|exec)\s*\(\s*["'](perl|gcc|\/tmp\/|\.\/)/
    condition:
        any of ($perl, $perl_env, $python, $python_env, $sh, $bash) and $decode and $write and $run and not $run_literal
}

rule php_backdoor_shell_packer
{
    meta:
        description = "PHP command-line tool that encodes a web shell given on its command line into a self-evaluating file"
        scan = 3
    strings:
        $strip = "php_strip_whitespace" nocase
        $argv = "$argv["
        $write = /\b(file_put_contents|fwrite)\s*\(/ nocase
        $eval_text = /['"][^'"\n]{0,40}\b(eval|assert)\s*\(/ nocase
        $assert_text = /~\s*['"]assert['"]/ nocase
        $encode = /\b(base64_encode|gzdeflate|gzcompress|str_rot13|strrev)\s*\(/ nocase
        $not = "'~'.(~$"
    condition:
        $strip and $argv and $write and ($eval_text or $assert_text) and ($encode or $not)
}

rule php_backdoor_hidden_remote_code
{
    meta:
        description = "PHP code evaluates code it downloads from an address it keeps encoded"
        scan = 3
    strings:
        $fetch = /\b(eval|assert|create_function)\s*\([^;]{0,60}\b(file_get_contents|file|fopen)\s*\(\s*(pack|hex2bin|base64_decode|str_rot13|strrev|gzinflate|urldecode)\s*\(/ nocase
    condition:
        $fetch
}

rule php_backdoor_request_header_eval
{
    meta:
        description = "PHP code evaluates or calls through a variable what a request header carries"
        scan = 1
    strings:
        $eval = /\b(eval|assert|create_function)\s*\(\s*(@\s*)?(\w{1,20}\s*\(\s*){0,3}(getallheaders|apache_request_headers)\s*\(\s*\)\s*\[/ nocase
        $call = /\$\w{1,30}\s*\(\s*(@\s*)?(\w{1,20}\s*\(\s*){0,3}(getallheaders|apache_request_headers)\s*\(\s*\)\s*\[/ nocase
    condition:
        any of them
}
