/*
  PHP one-shot backdoors: a single short fragment that hands request data to code or command
  execution. The first string of every rule that matches is the exact fragment: the scan compares
  it with the whole file (a file that is nothing but the fragment is a planted shell, otherwise the
  fragment was injected) and the cure cuts exactly that text. So each rule lists its tag-to-tag
  form first ("<?php ... ?>", the closing tag optional at the end of a file) and the bare
  statement form (a line slipped into an existing PHP block) after it.

  scan 5: one-shot fragment; scan 4: one-shot candidate the cloud service should confirm.
*/

rule php_oneshot_eval_request
{
    meta:
        description = "PHP one-liner evaluating request data as code (eval/assert)"
        scan = 5
    strings:
        $tagged = /<\?(php|=)?\s*(@\s*)?(eval|assert)\s*\(\s*(@\s*)?((base64_decode|str_rot13|gzinflate|gzuncompress|gzdecode|stripslashes|stripcslashes|urldecode|rawurldecode|trim|strrev|hex2bin|html_entity_decode)\s*\(\s*)*(\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[[^\]\n]{1,40}\]|\$GLOBALS\s*\[\s*['"]_(GET|POST|REQUEST|COOKIE|SERVER)['"]\s*\]\s*\[[^\]\n]{1,40}\]|(end|current|reset|array_pop|array_shift|implode|join)\s*\(\s*\$_(GET|POST|REQUEST|COOKIE)\s*\)|file_get_contents\s*\(\s*['"]php:\/\/input['"]\s*\)|getenv\s*\(\s*['"]HTTP_\w{1,40}['"]\s*\)|\$HTTP_RAW_POST_DATA)(\s*\))*\s*;?(\s*\?>)?/ nocase
        $bare = /(@\s*)?(eval|assert)\s*\(\s*(@\s*)?((base64_decode|str_rot13|gzinflate|gzuncompress|gzdecode|stripslashes|stripcslashes|urldecode|rawurldecode|trim|strrev|hex2bin|html_entity_decode)\s*\(\s*)*(\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[[^\]\n]{1,40}\]|\$GLOBALS\s*\[\s*['"]_(GET|POST|REQUEST|COOKIE|SERVER)['"]\s*\]\s*\[[^\]\n]{1,40}\]|(end|current|reset|array_pop|array_shift|implode|join)\s*\(\s*\$_(GET|POST|REQUEST|COOKIE)\s*\)|file_get_contents\s*\(\s*['"]php:\/\/input['"]\s*\)|getenv\s*\(\s*['"]HTTP_\w{1,40}['"]\s*\)|\$HTTP_RAW_POST_DATA)(\s*\))*\s*;/ nocase
    condition:
        any of them
}

rule php_oneshot_exec_request
{
    meta:
        description = "PHP one-liner running a command taken from the request"
        scan = 5
    strings:
        $tagged = /<\?(php|=)?\s*(@\s*)?((echo|print)\s*\(?\s*)?(@\s*)?(system|passthru|shell_exec|exec|popen|proc_open|pcntl_exec)\s*\(\s*(@\s*)?((base64_decode|str_rot13|stripslashes|urldecode|rawurldecode|trim|strrev|hex2bin)\s*\(\s*)*("\{?)?(\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[[^\]\n]{1,40}\]|getenv\s*\(\s*['"]HTTP_\w{1,40}['"]\s*\))[^;\n?]{0,40}\s*;?(\s*\?>)?/ nocase
        $backtick = /<\?(php|=)?\s*(@\s*)?((echo|print)\s*\(?\s*)?`\s*\{?\s*\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[[^\]\n]{1,40}\]\s*\}?\s*`\s*\)?\s*;?(\s*\?>)?/
        $bare = /(@\s*)?\b(system|passthru|shell_exec|exec|popen|proc_open|pcntl_exec)\s*\(\s*(@\s*)?((base64_decode|str_rot13|stripslashes|urldecode|rawurldecode|trim|strrev|hex2bin)\s*\(\s*)*("\{?)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\][^;\n?]{0,40};/ nocase
    condition:
        any of them
}

rule php_oneshot_request_function
{
    meta:
        description = "PHP one-liner calling a function whose name comes from the request"
        scan = 5
    strings:
        $tagged = /<\?(php|=)?\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[[^\]\n]{1,40}\]\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[[^\]\n]{1,40}\]\s*\)\s*;?(\s*\?>)?/
        $callback = /<\?(php|=)?\s*(@\s*)?(call_user_func(_array)?|array_map|register_shutdown_function|register_tick_function|forward_static_call(_array)?)\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*,[^;\n?]{0,80}\)\s*;?(\s*\?>)?/ nocase
        $literal = /<\?(php|=)?\s*(@\s*)?(call_user_func(_array)?|array_map|array_filter|array_walk|usort|uasort|uksort|register_shutdown_function|iterator_apply)\s*\([^;\n?]{0,80}\$_(GET|POST|REQUEST|COOKIE)[^;\n?]{0,80}['"](assert|system|passthru|shell_exec|exec)['"][^;\n?]{0,20}\)\s*;?(\s*\?>)?/ nocase
        $literal_first = /<\?(php|=)?\s*(@\s*)?(call_user_func(_array)?|array_map|register_shutdown_function)\s*\(\s*['"](assert|system|passthru|shell_exec|exec)['"]\s*,[^;\n?]{0,80}\$_(GET|POST|REQUEST|COOKIE)[^;\n?]{0,40}\)\s*;?(\s*\?>)?/ nocase
        $bare = /(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*\)\s*;/
    condition:
        any of them
}

rule php_oneshot_preg_replace_e
{
    meta:
        description = "PHP one-liner: preg_replace with the /e modifier evaluating request data"
        scan = 5
    strings:
        $tagged = /<\?(php|=)?\s*(@\s*)?(echo\s+)?preg_replace\s*\(\s*['"][\/#!@|~%][^'"\n]{0,60}[\/#!@|~%][a-zA-Z]{0,5}e[a-zA-Z]{0,5}['"]\s*,[^;\n?]{0,120}\$_(GET|POST|REQUEST|COOKIE)[^;\n?]{0,80}\)\s*;?(\s*\?>)?/ nocase
        $bare = /(@\s*)?\bpreg_replace\s*\(\s*['"][\/#!@|~%][^'"\n]{0,60}[\/#!@|~%][a-zA-Z]{0,5}e[a-zA-Z]{0,5}['"]\s*,[^;\n?]{0,120}\$_(GET|POST|REQUEST|COOKIE)[^;\n?]{0,80}\)\s*;/ nocase
    condition:
        any of them
}

rule php_oneshot_create_function
{
    meta:
        description = "PHP one-liner building a function from request data (create_function)"
        scan = 5
    strings:
        $tagged = /<\?(php|=)?\s*(\$\w{1,20}\s*=\s*)?(@\s*)?create_function\s*\(\s*(''|""|'\$\w{1,10}'|"\$\w{1,10}")\s*,\s*(@\s*)?((base64_decode|str_rot13|stripslashes|urldecode|gzinflate)\s*\(\s*)*\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\](\s*\))*\s*(\(\s*\))?\s*;?\s*(\$\w{1,20}\s*\(\s*\)\s*;?)?(\s*\?>)?/ nocase
        $bare = /(\$\w{1,20}\s*=\s*)?(@\s*)?\bcreate_function\s*\(\s*(''|""|'\$\w{1,10}'|"\$\w{1,10}")\s*,\s*(@\s*)?((base64_decode|str_rot13|stripslashes|urldecode|gzinflate)\s*\(\s*)*\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\](\s*\))*\s*;/ nocase
    condition:
        any of them
}

rule php_oneshot_include_wrapper
{
    meta:
        description = "PHP one-liner including code from the request body or a data: URL"
        scan = 5
    strings:
        $tagged = /<\?(php|=)?\s*(@\s*)?(include|require)(_once)?\s*\(?\s*['"](php:\/\/input|data:[^'"\n]{1,300})['"]\s*\)?\s*;?(\s*\?>)?/ nocase
        $bare = /(@\s*)?\b(include|require)(_once)?\s*\(?\s*['"](php:\/\/input|data:[^'"\n]{1,300})['"]\s*\)?\s*;/ nocase
    condition:
        any of them
}

rule php_oneshot_file_writer
{
    meta:
        description = "PHP one-liner writing request data into a file named by the request"
        scan = 5
    strings:
        $put = /<\?(php|=)?\s*(@\s*)?(file_put_contents|fwrite\s*\(\s*(@\s*)?fopen)\s*\(\s*\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\][^;\n?]{0,40},\s*(@\s*)?((base64_decode|stripslashes|urldecode)\s*\(\s*)*\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\](\s*\))*\s*;?(\s*\?>)?/ nocase
        $upload = /<\?(php|=)?\s*(@\s*)?(move_uploaded_file|copy)\s*\(\s*\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]?tmp_name['"]?\s*\]\s*,\s*(\$_FILES\s*\[[^\]\n]{1,40}\]\s*\[\s*['"]?name['"]?\s*\]|\$_(GET|POST|REQUEST)\s*\[[^\]\n]{1,40}\])\s*\)\s*;?(\s*\?>)?/ nocase
    condition:
        any of them
}

rule php_oneshot_include_request
{
    meta:
        description = "PHP one-liner including or reading a file named by the request"
        scan = 4
    strings:
        $include = /<\?(php|=)?\s*(@\s*)?(include|require)(_once)?\s*\(?\s*\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*\)?\s*;?(\s*\?>)?/ nocase
        $read = /<\?(php|=)?\s*(@\s*)?(echo\s+|print\s+)?(@\s*)?(readfile|file_get_contents|highlight_file|show_source)\s*\(\s*\$_(GET|POST|REQUEST|COOKIE)\s*\[[^\]\n]{1,40}\]\s*\)\s*;?(\s*\?>)?/ nocase
    condition:
        any of them
}
