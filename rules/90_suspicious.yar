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
        description = "Small PHP page that reads the request and runs commands built from variables"
        scan = 0
    strings:
        $exec = /\b(system|passthru|shell_exec|popen|proc_open)\s*\(\s*\$\w{1,30}/ nocase
        $req = /\$_(GET|POST|REQUEST|COOKIE)\s*\[/
        $php = "<?"
    condition:
        filesize < 32KB and $php and $exec and $req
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
