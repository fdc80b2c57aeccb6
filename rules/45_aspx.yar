/*
  ASP.NET backdoors: JScript.NET pages that eval request data, pages that start processes with
  commands from the request, and pages that load .NET assemblies sent in the request.
*/

rule aspx_shell_process_console
{
    meta:
        description = "ASP.NET command console: starts a system shell with a command from the page"
        scan = 6
    strings:
        $start1 = /Process\.Start\s*\(/ nocase
        $start2 = /new\s+(System\.Diagnostics\.)?ProcessStartInfo\s*\(/ nocase
        $start3 = /\.StartInfo\.FileName\s*=/ nocase
        $shell = /"(cmd(\.exe)?|powershell(\.exe)?|\/bin\/(ba)?sh)"/ nocase
        $req1 = /Request(\.Form|\.QueryString|\.Params|\.Item)?\s*\[\s*"/ nocase
        $req2 = /\w{1,30}\.Text\b/
        $output = /StandardOutput\.ReadToEnd\s*\(/ nocase
    condition:
        filesize < 400KB and any of ($start*) and $shell and any of ($req*) and $output
}

rule aspx_shell_assembly_loader
{
    meta:
        description = "ASP.NET loader: builds and runs an assembly sent in the request"
        scan = 6
    strings:
        $load = /Assembly\.Load\s*\(/ nocase
        $b64req = /Convert\.FromBase64String\s*\(\s*Request/ nocase
        $binread = /Request\.BinaryRead\s*\(/ nocase
        $instance = /\.CreateInstance\s*\(/ nocase
    condition:
        filesize < 400KB and $load and ($b64req or $binread) and $instance
}

rule aspx_backdoor_file_writer
{
    meta:
        description = "ASP.NET code writes request data into a file named by the request"
        scan = 1
    strings:
        $write = /File\.(WriteAllText|WriteAllBytes|AppendAllText)\s*\(\s*(Server\.MapPath\s*\(\s*)?Request(\.Form|\.QueryString|\.Params)?\s*\[[^\]\n]{1,40}\]\s*\)?\s*,\s*(Convert\.FromBase64String\s*\(\s*)?Request/ nocase
    condition:
        $write
}

rule aspx_backdoor_jscript_eval
{
    meta:
        description = "ASP.NET JScript code evaluates request data"
        scan = 1
    strings:
        $eval = /\beval\s*\(\s*Request(\.Item|\.Form|\.QueryString)?\s*[\[\(]/ nocase
        $jscript = /Language\s*=\s*"?J(ava)?Script/ nocase
    condition:
        $eval and $jscript
}
